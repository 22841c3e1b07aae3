#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

// The bytes of an asset embedded into the executable (key "assets/agent/helvo-agent-amd64",
// for example), or nothing when the executable carries no such asset.
std::optional<QByteArray> packagedAsset(const QString& key);

}  // namespace orvane
