#include "common/file_chunks.h"

#include "common/errors.h"

#include <QFile>

namespace orvane {

QCoro::AsyncGenerator<QByteArray> readFileChunks(QString path, qint64 chunkBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw FileSystemError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
  while (true) {
    QByteArray chunk = file.read(chunkBytes);
    if (chunk.isEmpty()) {
      if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
      co_return;
    }
    co_yield chunk;
  }
}

QCoro::AsyncGenerator<QByteArray> singleChunk(QByteArray bytes) { co_yield bytes; }

}  // namespace orvane
