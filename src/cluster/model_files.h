#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// The user's model directory: nothing when blank, a leading "~" stands for the home directory.
std::optional<QString> localModelRoot(const QString& typed);

// Every regular file below `directory`, at any depth, except hidden ones (any component
// below the directory starting with ".") and "*.metadata"; sorted by full path.
QStringList listTransferableLocalModelFiles(const QString& directory);

// The first of root/<name> over the model's directory names that is a directory.
std::optional<QString> findLocalModelDir(const std::optional<QString>& root, const QString& modelId);

// The path of `file` below `directory`, with "/" as separator.
QString relativeModelPath(const QString& directory, const QString& file);

// Where the cloud files of a model are cached: the per-user cache (userCacheDir()) +
// "/models/" + model id.
QString defaultModelCacheDir(const QString& modelId);

// A local directory that can serve a model: its transferable files hold weights.
struct LocalModelSource {
  QString directory;
  QStringList files;  // transferable files, sorted
};
std::optional<LocalModelSource> findLocalModelSource(const std::optional<QString>& root, const QString& modelId);

// Writes the stream to path + ".part" and renames it to `path` when complete; on any failure
// the ".part" file is removed and the error (FileSystemError or the stream's) is rethrown.
QCoro::Task<> writeStreamToFile(QCoro::AsyncGenerator<QByteArray> stream, QString path);

}  // namespace orvane
