#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <mutex>

namespace orvane::cli {

// Writes and flushes at once, so lines reach a pipe while a long command still runs. A live
// status line steps aside for the line; with --quiet nothing reaches standard output.
void writeOut(const QByteArray& bytes);
// One line on standard error (errors and warnings are kept under --quiet).
void writeErr(const QString& text);
// The one line --quiet keeps.
void writeVerdict(const QByteArray& line);

// What is drawn below the output on a terminal: erased before any line is written and redrawn
// after. Its callbacks run with the console's lock held.
class LiveLine {
 public:
  virtual ~LiveLine() = default;
  virtual void erase() = 0;
  virtual void afterLine() = 0;
};

// Installs (or, with null, removes) the live line; diagnostic lines then pass through the
// console too, and are dropped under quiet.
void setLiveLine(LiveLine* line);
void setConsoleQuiet(bool quiet);

// Held while the live line redraws, so a redraw never lands inside another line.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockConsole();

}  // namespace orvane::cli
