#pragma once

#include <QString>

#include <optional>

namespace orvane {

// Remote shell texts of container distribution and the readers of their output. Every
// inserted value is one single-quoted shell word.

inline constexpr const char* kSharedContainerRoot = "/mnt/shared/containers/dist/";

// Prints "amd", "nvidia" or "unknown"; AMD signs are tested first.
QString fallbackGpuVendorProbeCommand();

// Prints the id of a local image, trying the login user's Docker and then "sudo -n".
QString dockerImageInspectIdCommand(const QString& imageName);

// "/mnt/shared/containers/dist/<vendor>/<tar>"
QString sharedTarPath(const QString& vendor, const QString& tarName);

// Prints CACHED when a non-empty file is at `path`, else MISSING. With `sha256` (lowercase
// hex) the file must also have that digest: else it prints "SHA256_MISMATCH <actual>".
QString sharedTarCheckCommand(const QString& path, const QString& sha256 = {});

// Prints the source of the mount on /mnt/shared.
QString sharedMountSourceCommand();

// The IPv4 address of an NFS mount source such as "10.0.0.5:/export", or nothing.
std::optional<QString> extractNfsServerIpFromMountSource(const QString& source);

// Downloads `url` to `sharedPath` + ".part" with curl (wget as fallback), renames it into place
// only when complete, non-empty and (given `sha256`) of that digest, and prints DOWNLOAD_OK.
// A digest mismatch removes the part file and prints "SHA256_MISMATCH <actual>".
QString hubDownloadScript(const QString& url, const QString& sharedPath, const QString& sha256 = {});

// Loads the tar at `sharedPath` into Docker and prints LOAD_OK; TAR_MISSING when it is absent
// or empty; with `sha256`, "SHA256_MISMATCH <actual>" (and no load) when the digest differs.
QString sharedTarLoadScript(const QString& sharedPath, const QString& sha256 = {});

// Shell test that fails, printing "SHA256_MISMATCH <actual>", unless the file at `path`
// (a shell word, already quoted) has the digest `sha256`.
QString sha256GuardCommand(const QString& quotedPath, const QString& sha256);

// A single URL path segment: starts with a letter or digit, then letters, digits, ".", "_", "-",
// ":"; at most 128 characters. Container ids from the cloud must have this form before they
// become part of a URL or a remote command.
bool isSafeContainerId(const QString& containerId);

}  // namespace orvane
