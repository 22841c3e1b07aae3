#pragma once

#include <QString>

#include <optional>

namespace orvane {

// The workstation user's home directory: HOME/USERPROFILE, then USER/LOGNAME under
// /Users or /home, then `id -un` (and dscl on macOS). Determined afresh on every call.
std::optional<QString> resolveHomeDir();

// home + "/.ssh/config" when that file exists.
std::optional<QString> sshConfigPath(const std::optional<QString>& home);

// Creates `path` (and missing parents) as a directory only its owner may enter, as ~/.ssh
// must be; an existing directory keeps its mode. False when it is not a directory afterwards.
bool ensurePrivateDir(const QString& path);

// A leading "~/" replaced by the home directory; other forms stay as they are.
QString expandHome(const QString& path, const std::optional<QString>& home);

}  // namespace orvane
