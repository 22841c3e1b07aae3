#pragma once

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// What phase one of a run (the NFS export over SSH) logs and keeps.
struct NfsPhaseReport {
  QStringList lines;
  std::optional<QString> serverIp;  // only after a successful setup
};

// From the setupNfs result map.
NfsPhaseReport reportNfsSetup(const Json& result);
// When setupNfs raised.
NfsPhaseReport reportNfsSetupError(const QString& error);

}  // namespace orvane
