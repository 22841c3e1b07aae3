#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Readers of the image identity a Docker image archive will produce when loaded. An image id
// is "sha256:" + 64 lower-case hex digits. None of these ever throws: any parse error or
// unexpected shape gives nothing.

// The first line that is an image id once trimmed and lower-cased.
std::optional<QString> normalizeDockerImageId(const QString& text);

// Docker archive: the id from the first manifest's "Config" ("<hex>.json").
std::optional<QString> dockerConfigDigestFromManifestJson(const QString& manifestJson);

// Every member name a manifest.json refers to ("Config" and "Layers" of each image), as written.
QStringList dockerManifestMemberNames(const QString& manifestJson);

// OCI layout: the digest of the first manifest named by index.json.
std::optional<QString> ociManifestDigestFromIndexJson(const QString& indexJson);

// OCI layout: the config digest named by a manifest blob; Docker lists the image under it.
std::optional<QString> ociConfigDigestFromManifestBlob(const QString& manifestBlob);

// Why a member name read from an archive would lead outside the archive's directory
// (absolute, a drive letter, or a ".." component), or nothing when it stays inside.
std::optional<QString> escapingMemberNameReason(const QString& memberName);

}  // namespace orvane
