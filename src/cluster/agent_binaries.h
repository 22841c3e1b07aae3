#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The asset key of the agent executable for an architecture ("amd64", "arm64", else generic).
QString agentAssetKey(const QString& architecture);

// Where an asset key is looked for on disk, in order, each path once: below the working
// directory, then below the executable's directory and its ancestors (ten in all).
QStringList agentBinaryCandidates(const QString& assetKey, const QString& workingDir, const QString& executableDir);

// The first existing candidate file, or nothing.
std::optional<QString> findLocalAgentBinary(const QString& assetKey);

// The agent executable for an architecture: a file on disk first, then the packaged assets,
// then the generic agent. Throws StateError when not even the generic agent exists.
QByteArray loadAgentBinary(const QString& architecture);

}  // namespace orvane
