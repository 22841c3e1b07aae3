#include "console.h"

#include "common/log.h"

#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace orvane::cli {

namespace {

// Recursive: a Qt warning raised while a line is written must not deadlock.
std::recursive_mutex g_mutex;
LiveLine* g_live = nullptr;
bool g_quiet = false;
QtMessageHandler g_previousQtHandler = nullptr;

void writeLocked(std::FILE* stream, const QByteArray& bytes) {
  if (g_live) g_live->erase();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
  if (g_live) g_live->afterLine();
}

void diagnosticLine(const QByteArray& line) {
  std::lock_guard lock(g_mutex);
  if (g_quiet) return;
  writeLocked(stderr, line);
}

void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(g_mutex);
  if (g_live) g_live->erase();
  if (g_previousQtHandler) g_previousQtHandler(type, context, text);
  if (g_live) g_live->afterLine();
}

void routeDiagnostics() {
  const bool through = g_live || g_quiet;
  setLogSink(through ? &diagnosticLine : nullptr);
  static bool installed = false;
  if (through && !installed) {
    g_previousQtHandler = qInstallMessageHandler(&qtMessage);
    installed = true;
  } else if (!through && installed) {
    qInstallMessageHandler(g_previousQtHandler);
    installed = false;
  }
}

}  // namespace

void writeOut(const QByteArray& bytes) {
  std::lock_guard lock(g_mutex);
  if (g_quiet) return;
  writeLocked(stdout, bytes);
}

void writeErr(const QString& text) {
  std::lock_guard lock(g_mutex);
  writeLocked(stderr, text.toUtf8() + '\n');
}

void writeVerdict(const QByteArray& line) {
  std::lock_guard lock(g_mutex);
  writeLocked(stdout, line);
}

void setLiveLine(LiveLine* line) {
  std::lock_guard lock(g_mutex);
  g_live = line;
  routeDiagnostics();
}

void setConsoleQuiet(bool quiet) {
  std::lock_guard lock(g_mutex);
  g_quiet = quiet;
  routeDiagnostics();
}

std::unique_lock<std::recursive_mutex> lockConsole() { return std::unique_lock(g_mutex); }

}  // namespace orvane::cli
