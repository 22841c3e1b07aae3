#include "cluster/model_files.h"

#include "cluster/container_cache_dir.h"
#include "cluster/model_catalog.h"
#include "common/errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvane {

std::optional<QString> localModelRoot(const QString& typed) {
  const QString text = typed.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (text.startsWith(QLatin1Char('~'))) return QDir::homePath() + text.mid(1);
  return text;
}

QStringList listTransferableLocalModelFiles(const QString& directory) {
  QStringList files;
  const QDir base(directory);
  QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (!info.isFile() || info.fileName().endsWith(QStringLiteral(".metadata"))) continue;
    const QStringList components = base.relativeFilePath(path).split(QLatin1Char('/'));
    if (std::any_of(components.begin(), components.end(),
                    [](const QString& c) { return c.startsWith(QLatin1Char('.')); }))
      continue;
    files << path;
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<QString> findLocalModelDir(const std::optional<QString>& root, const QString& modelId) {
  if (!root) return std::nullopt;
  for (const QString& name : modelDirectoryNames(modelId)) {
    const QString candidate = *root + QLatin1Char('/') + name;
    if (QFileInfo(candidate).isDir()) return candidate;
  }
  return std::nullopt;
}

QString relativeModelPath(const QString& directory, const QString& file) {
  QString relative = file.startsWith(directory) ? file.mid(directory.size()) : file;
  relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (relative.startsWith(QLatin1Char('/'))) relative.remove(0, 1);
  return relative;
}

QString defaultModelCacheDir(const QString& modelId) {
  const QString root = userCacheDir();
  if (root.isEmpty()) throw FileSystemError(QStringLiteral("No per-user cache directory: set XDG_CACHE_HOME or HOME"));
  return root + QStringLiteral("/models/") + modelId;
}

std::optional<LocalModelSource> findLocalModelSource(const std::optional<QString>& root, const QString& modelId) {
  const auto directory = findLocalModelDir(root, modelId);
  if (!directory) return std::nullopt;
  QStringList files = listTransferableLocalModelFiles(*directory);
  if (std::none_of(files.begin(), files.end(), [](const QString& f) { return isModelWeightFile(f); }))
    return std::nullopt;
  return LocalModelSource{*directory, std::move(files)};
}

QCoro::Task<> writeStreamToFile(QCoro::AsyncGenerator<QByteArray> stream, QString path) {
  const QString partPath = path + QStringLiteral(".part");
  std::exception_ptr failure;
  {
    QFile part(partPath);
    try {
      if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(partPath, part.errorString()));
      QCORO_FOREACH(const QByteArray& chunk, stream) {
        if (part.write(chunk) != chunk.size())
          throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(partPath, part.errorString()));
      }
      if (!part.flush())
        throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(partPath, part.errorString()));
      part.close();
      // rename(2) replaces an older (empty) file in one step.
      if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0)
        throw FileSystemError(QStringLiteral("Cannot rename file, path = '%1' (%2)")
                                  .arg(partPath, QString::fromLocal8Bit(std::strerror(errno))));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    QFile::remove(partPath);
    std::rethrow_exception(failure);
  }
}

}  // namespace orvane
