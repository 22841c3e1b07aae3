#pragma once

#include "common/clock.h"
#include "remote/ssh_multiplexer.h"
#include "remote/ssh_types.h"

#include <QByteArray>
#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvane {

// The local programs the native path runs; looked up afresh on every call.
struct SshPrograms {
  QString ssh;
  QString scp;
  QString loginShell;
  static SshPrograms locate();
};

// Which local SSH setup a call used; named in every native error text.
struct LocalSshSetup {
  std::optional<QString> home;
  std::optional<QString> configPath;
  static LocalSshSetup current();
  // " [home=…, cfg=…, exe=…]"
  QString contextSuffix(const QString& executable) const;
  // " [home=…, cfg=…]"
  QString shortContext() const;
};

QStringList nativeSshBaseArgs(const ResolvedSshTarget& target, Millis timeout,
                              const std::optional<QString>& configPath);
QStringList nativeScpArgs(const ResolvedSshTarget& target, const QString& localPath, const QString& remotePath,
                          Millis timeout, const std::optional<QString>& configPath);
// Whether a failed ssh (`remoteCommand`) or scp call failed only because ssh could not resolve
// the name, so the login shell's settings may help.
bool shouldRetryInShell(int exitCode, const QString& stdErr, const QString& stdOut, bool remoteCommand);

// Receives a stream on standard input into a private directory beside `remotePath` and moves it
// there when complete.
QString remoteWriteStreamCommand(const QString& remotePath);

// The OpenSSH client programs as child processes: commands, streamed uploads, copies.
class NativeSsh {
 public:
  explicit NativeSsh(std::function<SshPrograms()> programs = &SshPrograms::locate, Clock& clock = systemClock());

  // Routes every later call through the campaign's master connections; nullptr: one connection
  // per call. Not owned.
  void setMultiplexer(SshMultiplexer* multiplexer) { m_multiplexer = multiplexer; }
  SshMultiplexer* multiplexer() const { return m_multiplexer; }

  // With `reachLimit` above zero and a target ssh reaches directly, ssh's own connect does the
  // TCP probe's work: ConnectTimeout is the limit (whole seconds, rounded up), a failed connect
  // comes back with the probe's texts, and a node whose sshd is only slow to greet gets a
  // second try with the call's own ConnectTimeout.
  QCoro::Task<SshResult> run(ResolvedSshTarget target, QString command, Millis timeout,
                             Millis reachLimit = Millis(0));
  // The time limit counts from the end of the feed; the feed itself ends when ssh takes no
  // input for `idleLimit` ("upload of <what> to <host> stalled: ...").
  QCoro::Task<SshResult> runStream(ResolvedSshTarget target, QString command,
                                   QCoro::AsyncGenerator<QByteArray> stream, Millis timeout, QString what,
                                   Millis idleLimit = kUploadIdleLimit);
  // Copies one local file to `remotePath` on the node.
  QCoro::Task<SshResult> copyTo(ResolvedSshTarget target, QString localPath, QString remotePath, Millis timeout);

  SshPrograms programs() const { return m_programs(); }

 private:
  struct Outcome {
    SshResult result;
    int exitCode = -1;  // of the last program run; -1 when none ended on its own
  };
  QCoro::Task<Outcome> runWithRetry(QString executable, QStringList args, QString label, LocalSshSetup setup,
                                    Millis timeout, std::optional<QByteArray> debugPrefix);

  // The base arguments plus the master connection options, when there is a multiplexer.
  QStringList sshArgs(const ResolvedSshTarget& target, Millis timeout, const std::optional<QString>& configPath);

  std::function<SshPrograms()> m_programs;
  Clock& m_clock;
  SshMultiplexer* m_multiplexer = nullptr;
};

}  // namespace orvane
