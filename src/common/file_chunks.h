#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>

namespace orvane {

inline constexpr qint64 kFileChunkBytes = 1024 * 1024;

// The file's bytes in chunks, read only as the consumer asks for them, so a file of any
// size streams in bounded memory. Throws FileSystemError when the file cannot be read.
QCoro::AsyncGenerator<QByteArray> readFileChunks(QString path, qint64 chunkBytes = kFileChunkBytes);

// A stream of one chunk.
QCoro::AsyncGenerator<QByteArray> singleChunk(QByteArray bytes);

}  // namespace orvane
