#pragma once

#include "common/clock.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace orvane::cli {

// The exit status of a run ended by SIGINT or SIGTERM.
constexpr int kStoppedExitCode = 130;

// SIGINT and SIGTERM turned into an event-loop callback: the handler only writes the signal's
// number into a pipe that a QSocketNotifier reads. A second signal ends the process at once
// with kStoppedExitCode, printing the stopped line itself. One instance at a time.
class StopSignals {
 public:
  // `jsonLines`: the second signal also prints the final JSON line on standard output.
  explicit StopSignals(bool jsonLines);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Called from the event loop once a signal arrived (at once when one already did).
  void onStop(std::function<void()> callback);
  bool received() const { return m_received.has_value(); }
  // "SIGINT" or "SIGTERM"; empty before a signal.
  QString name() const;

 private:
  void readSignal();

  std::unique_ptr<QSocketNotifier> m_notifier;
  std::optional<int> m_received;
  std::function<void()> m_callback;
};

// What the second signal runs before the process ends, bounded by kAtOnceCommandLimit: the
// scancel of a Slurm job that would otherwise stay until its time limit. Empty clears it.
// The handler reads a copy made here (program resolved on PATH now).
inline constexpr Millis kAtOnceCommandLimit{5000};
void setAtOnceCommand(const QStringList& argv);

// The text of the last lines a stopped run prints: "Run stopped by SIGINT: <detail>" on standard
// error and, with --json, {"type":"run_stopped","signal":..,"message":..,"exit_code":130}.
QString stoppedLine(const QString& signal, const QString& detail);
QByteArray stoppedJsonLine(const QString& signal, const QString& detail);
// Prints them; called last, once everything of the run is torn down.
void printStopped(const QString& signal, const QString& detail, bool json);

// A task followed from outside: it runs on its own (detached when this dies first) and may
// be waited for with a bound.
class WatchedTask {
 public:
  explicit WatchedTask(QCoro::Task<> work);
  bool done() const;
  // Rethrows the work's error once it is done.
  void rethrowError() const;
  // Resumes when the work is done, `stop` (when given) saw a signal or `limit` (when given)
  // passed, whichever comes first.
  QCoro::Task<> wait(StopSignals* stop, std::optional<Millis> limit);

 private:
  struct State;
  std::shared_ptr<State> m_state;
  QCoro::Task<> m_settling;
};

}  // namespace orvane::cli
