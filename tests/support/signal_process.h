#pragma once

#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

// Sends `sig` to a child that still runs. QProcess::processId() is 0 once the child has
// gone, and kill(0, sig) would signal the whole process group: the test and its runner.
inline ::testing::AssertionResult signalProcess(const QProcess& process, int sig) {
  const qint64 pid = process.processId();
  if (pid <= 0 || process.state() != QProcess::Running)
    return ::testing::AssertionFailure() << "the process is not running (exit code " << process.exitCode() << ")";
  if (::kill(pid_t(pid), sig) != 0) return ::testing::AssertionFailure() << "kill failed";
  return ::testing::AssertionSuccess();
}
