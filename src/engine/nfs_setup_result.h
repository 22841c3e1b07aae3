#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

inline const QString kSharedPath = QStringLiteral("/mnt/shared");

// Outcome of preparing the shared filesystem for a round.
struct NfsSetupResult {
  QString nfsServer;                // node id of the server node
  std::optional<QString> nfsDevice; // "/dev/<name>" when a disk was formatted
  QString nfsPath = kSharedPath;
  QStringList nfsClients;           // node ids mounted
  QStringList nfsFailed;            // node ids whose mount failed
  bool skipped = false;             // an existing cluster-wide mount was found and only completed
};

}  // namespace orvane
