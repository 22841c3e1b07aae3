#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace orvane::cli {

// Writes and flushes at once, so lines reach a pipe while a long command still runs.
inline void writeOut(const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

inline void writeErr(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

}  // namespace orvane::cli
