#pragma once

#include "console.h"
#include "engine/validation_event.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>

namespace orvane::cli {

struct TerminalStyle {
  bool color = false;
  bool unicode = false;  // block characters for the bar, "…" for a cut step name
};

// Colour unless NO_COLOR is set and not empty, or TERM is "dumb"; block characters under a
// UTF-8 locale.
TerminalStyle terminalStyle();

// What the status line shows.
struct StatusState {
  QString step;
  int done = 0;
  int total = 0;  // 0 until a check plan is known: no bar then
  qint64 elapsedMs = 0;
  int issues = 0;
};

// "mm:ss", or "h:mm:ss" from an hour on.
QString elapsedText(qint64 ms);

// "R1 Cluster Health Check  ████░░░░  12/84 checks  01:05  2 issues", fitted into `width`
// columns so the terminal never wraps it: the step name gives way first, then the bar.
QByteArray statusText(const StatusState& state, int width, TerminalStyle style);

// The live status line of run and validate on a terminal (standard output). It follows the
// steps and events, is redrawn from a timer at most every `interval` and only when its text
// changed, and is erased before any other line the console writes. The cursor stays at the
// start of the line, so even a line written around the console overwrites it.
class StatusLine final : public QObject, public LiveLine {
 public:
  explicit StatusLine(TerminalStyle style, std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  // Erases the line and leaves the console.
  ~StatusLine() override;

  void setStep(const QString& step);
  void onEvent(const ValidationEvent& event);
  StatusState state() const;

  void erase() override;
  void afterLine() override;

 private:
  void tick();

  TerminalStyle m_style;
  QElapsedTimer m_elapsed;
  QTimer m_timer;
  StatusState m_state;
  QSet<QString> m_failing;  // test id + "\n" + node
  QByteArray m_drawn;
  bool m_shown = false;
};

}  // namespace orvane::cli
