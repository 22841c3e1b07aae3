#include "common/log.h"

#include <atomic>
#include <cstdio>

namespace orvane {

namespace {

std::atomic<LogSink> g_sink{nullptr};

void emit(const QByteArray& line) {
  if (const LogSink sink = g_sink.load()) {
    sink(line);
    return;
  }
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

}  // namespace

void logLine(const char* tag, const QString& text) { emit(QByteArray("[") + tag + "] " + text.toUtf8() + '\n'); }

void logLine(const QString& text) { emit(text.toUtf8() + '\n'); }

void setLogSink(LogSink sink) { g_sink.store(sink); }

}  // namespace orvane
