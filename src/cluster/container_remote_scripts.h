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

// Prints CACHED when a non-empty file is at `path`, else MISSING.
QString sharedTarCheckCommand(const QString& path);

// Prints the source of the mount on /mnt/shared.
QString sharedMountSourceCommand();

// The IPv4 address of an NFS mount source such as "10.0.0.5:/export", or nothing.
std::optional<QString> extractNfsServerIpFromMountSource(const QString& source);

// Downloads `url` to `sharedPath` + ".part" with curl (wget as fallback), renames it into place
// only when complete and non-empty, and prints DOWNLOAD_OK.
QString hubDownloadScript(const QString& url, const QString& sharedPath);

// Loads the tar at `sharedPath` into Docker and prints LOAD_OK; TAR_MISSING when it is absent or empty.
QString sharedTarLoadScript(const QString& sharedPath);

// A single URL path segment: starts with a letter or digit, then letters, digits, ".", "_", "-",
// ":"; at most 128 characters. Container ids from the cloud must have this form before they
// become part of a URL or a remote command.
bool isSafeContainerId(const QString& containerId);

}  // namespace orvane
