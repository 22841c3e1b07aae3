#include "cluster/container_cache_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orvane {

QStringList containerTarDirCandidates(const QString& workingDirectory, const QString& executableDirectory) {
  QStringList candidates;
  const auto add = [&candidates](const QString& base, const char* relative) {
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(relative));
    if (!candidates.contains(path)) candidates << path;
  };
  for (const char* relative :
       {"../containers/dist", "containers/dist", "../gui/assets/dist", "gui/assets/dist", "assets/dist"})
    add(workingDirectory, relative);
  QString directory = QDir::cleanPath(executableDirectory);
  for (int level = 0; level < 12; ++level) {
    for (const char* relative : {"containers/dist", "gui/assets/dist", "assets/dist"}) add(directory, relative);
    directory = QFileInfo(directory).path();  // the root is its own parent
  }
  return candidates;
}

QString chooseContainerCacheDir(const QStringList& candidates, const std::function<bool(const QString&)>& isDirectory) {
  for (const QString& candidate : candidates) {
    if (isDirectory(candidate)) return candidate;
  }
  return candidates.isEmpty() ? QStringLiteral("containers/dist") : candidates.front();
}

QStringList containerTarDirCandidates() {
  return containerTarDirCandidates(QDir::currentPath(), QCoreApplication::applicationDirPath());
}

QString defaultContainerCacheDir() {
  return chooseContainerCacheDir(containerTarDirCandidates(),
                                 [](const QString& path) { return QFileInfo(path).isDir(); });
}

}  // namespace orvane
