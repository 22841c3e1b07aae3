#pragma once

#include "common/clock.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <optional>

class QProcess;

namespace orvane {

struct ProcessOutcome {
  int exitCode = 0;  // -1 when the child was killed by a signal
  QString stdOut;    // trimmed
  QString stdErr;    // trimmed
};

// Resumes a coroutine from the event loop rather than from inside the signal that woke it,
// so the coroutine may destroy the signal's sender (its QProcess) right away.
void resumeLater(std::coroutine_handle<> handle);

// The inherited environment with HOME set to `home` when there is one.
QProcessEnvironment childEnvironment(const std::optional<QString>& home);

// Runs a program (never through a local shell) to its end, bounded by `timeout`.
// Throws ProcessError when it cannot be started, TimeoutError when it runs too long;
// a child that ran out of time is killed, not left behind.
QCoro::Task<ProcessOutcome> runProcess(QString program, QStringList args, std::optional<QString> home,
                                       Millis timeout);

// Starts `process` and waits until it runs; throws ProcessError when it cannot start.
QCoro::Task<> startProcess(QProcess& process, QString program, QStringList args, std::optional<QString> home);

// Waits for the child to end; true when it did within `timeout` (also when it already had).
QCoro::Task<bool> waitForExit(QProcess& process, Millis timeout);

// Exit code of a finished process, -1 for a crash.
int exitCodeOf(const QProcess& process);

// Kills a running child and reaps it without blocking the event loop for long.
void killProcess(QProcess& process);

}  // namespace orvane
