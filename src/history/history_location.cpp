#include "history/history_location.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvane {

QString historyFilePath() {
  QString dir = qEnvironmentVariable("ORVANE_DATA_DIR");
  if (dir.isEmpty())
    dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/orvane");
  return QDir(dir).filePath(QStringLiteral("history.sqlite"));
}

std::optional<QString> prepareHistoryDirectory(const QString& filePath) {
  const QString dir = QFileInfo(filePath).absolutePath();
  const QFileInfo info(dir);
  if (info.exists()) {
    if (!info.isDir()) return QStringLiteral("%1 is not a directory").arg(dir);
    return std::nullopt;
  }
  // Runs name the operator's clusters: the history is the operator's alone.
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  if (!QDir().mkpath(QFileInfo(dir).absolutePath()) || !QDir().mkdir(dir, owner))
    return QStringLiteral("cannot create the directory %1").arg(dir);
  return std::nullopt;
}

}  // namespace orvane
