#include "remote/tunnel_registry.h"

#include "common/errors.h"
#include "remote/process_run.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroProcess>

namespace orvane {

namespace {

// Drops a forward from its master without waiting; ssh's complaints (a master already gone)
// never reach our output.
void cancelForward(const QString& ssh, const QStringList& args) {
  QProcess cancel;
  cancel.setProgram(ssh);
  cancel.setArguments(args);
  cancel.setStandardOutputFile(QProcess::nullDevice());
  cancel.setStandardErrorFile(QProcess::nullDevice());
  cancel.startDetached();
}

// Ends a tunnel child without blocking; the object goes once the child has exited.
void release(QProcess* process) {
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
    return;
  }
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  process->terminate();
}

}  // namespace

QCoro::Task<bool> isProcessAlive(QProcess* process) {
  if (!process || process->state() == QProcess::NotRunning) co_return false;
  co_return !co_await qCoro(process).waitForFinished(Millis(100));
}

QCoro::Task<bool> isTunnelUsable(int port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
  const bool connected = co_await qCoro(socket).waitForConnected(Millis(800));
  socket.abort();
  co_return connected;
}

int pickFreeLoopbackPort() {
  QTcpServer server;
  if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
    throw StateError(QStringLiteral("cannot pick a local port: ") + server.errorString());
  return server.serverPort();
}

TunnelRegistry::TunnelRegistry(Clock& clock) : m_clock(clock) {}

TunnelRegistry::~TunnelRegistry() { teardown(); }

QCoro::Task<std::optional<int>> TunnelRegistry::reusablePort(QString key) {
  if (!m_ports.contains(key)) co_return std::nullopt;
  QProcess* process = m_processes.value(key);
  const int port = m_ports.value(key);
  const bool alive = co_await isProcessAlive(process);
  if (alive && co_await isTunnelUsable(port)) co_return port;
  // The entry may have been replaced while we checked.
  if (m_processes.value(key) == process) {
    m_processes.remove(key);
    m_ports.remove(key);
    if (process) release(process);
    const QStringList cancel = m_cancels.take(key);
    if (!cancel.isEmpty()) cancelForward(m_ssh, cancel);
  }
  co_return std::nullopt;
}

QCoro::Task<int> TunnelRegistry::setup(QString key, ResolvedSshTarget target, SshPrograms programs,
                                       int remotePort, QStringList muxOptions) {
  if (const auto port = co_await reusablePort(key)) co_return *port;

  const LocalSshSetup local = LocalSshSetup::current();
  const int localPort = pickFreeLoopbackPort();
  const QString forward = QStringLiteral("%1:localhost:%2").arg(localPort).arg(remotePort);
  QStringList args = nativeSshBaseArgs(target, Millis(30000), local.configPath);
  const QStringList base = args + muxOptions;
  args << muxOptions << QStringLiteral("-o") << QStringLiteral("ExitOnForwardFailure=yes") << QStringLiteral("-o")
       << QStringLiteral("ServerAliveInterval=15") << QStringLiteral("-o") << QStringLiteral("ServerAliveCountMax=3")
       << QStringLiteral("-L") << forward << target.host;
  // Through a master, `-N` would only hand the forward over and exit; `cat` holds a session open
  // until we close its input (or die), so the master outlives no tunnel and lingers after none.
  if (muxOptions.isEmpty())
    args.insert(args.size() - 1, QStringLiteral("-N"));
  else
    args << QStringLiteral("cat");

  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(childEnvironment(local.home));
  process->start(programs.ssh, args);
  co_await m_clock.sleep(Millis(2000));
  const bool exited = process->state() == QProcess::NotRunning || co_await qCoro(*process).waitForFinished(Millis(500));
  if (!exited) {
    if (QProcess* previous = m_processes.value(key)) release(previous);
    m_processes.insert(key, process.release());
    m_ports.insert(key, localPort);
    if (!muxOptions.isEmpty())
      m_cancels.insert(key, base + QStringList{QStringLiteral("-O"), QStringLiteral("cancel"), QStringLiteral("-L"),
                                               forward, target.host});
    m_ssh = programs.ssh;
    co_return localPort;
  }
  QString detail = QString::fromUtf8(process->readAllStandardError()).trimmed();
  if (detail.isEmpty()) detail = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
  if (detail.isEmpty() && process->error() == QProcess::FailedToStart) detail = process->errorString();
  const QString code = process->error() == QProcess::FailedToStart ? QStringLiteral("-1")
                                                                   : QString::number(exitCodeOf(*process));
  throw StateError(QStringLiteral("SSH tunnel to %1 failed to start (exit %2%3)")
                       .arg(key)
                       .arg(code, detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
}

void TunnelRegistry::teardown(bool cancelForwards) {
  for (QProcess* process : std::as_const(m_processes)) {
    if (process) release(process);
  }
  // The master keeps a forward's listening port until told; it is closed without waiting.
  if (cancelForwards)
    for (const QStringList& cancel : std::as_const(m_cancels)) cancelForward(m_ssh, cancel);
  m_processes.clear();
  m_ports.clear();
  m_cancels.clear();
}

}  // namespace orvane
