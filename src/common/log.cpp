#include "common/log.h"

#include <cstdio>

namespace orvane {

void logLine(const char* tag, const QString& text) {
  const QByteArray line = QByteArray("[") + tag + "] " + text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

void logLine(const QString& text) {
  const QByteArray line = text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

}  // namespace orvane
