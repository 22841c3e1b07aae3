#include "cluster/container_cache_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace orvane {

QString userCacheDir() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (base.isEmpty()) return {};
  const QString dir = QDir::cleanPath(base + QStringLiteral("/orvane"));
  QDir().mkpath(dir);
  const QFileInfo info(dir);
  if (info.isDir() && !info.isSymLink() && info.ownerId() == ::geteuid())
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}

QString defaultContainerCacheDir() {
  const QString root = userCacheDir();
  return root.isEmpty() ? QString() : root + QStringLiteral("/containers");
}

}  // namespace orvane
