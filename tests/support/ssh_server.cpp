#include "support/ssh_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

#include <cstdio>

namespace orvane::test {

namespace {

QString g_reason;
bool g_machineLimit = false;
std::unique_ptr<QProcess> g_namespace;
std::unique_ptr<SshServer> g_server;

// Runs while the application object still exists.
void shutdown() {
  g_server.reset();
  g_namespace.reset();
}

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    throw std::runtime_error(QStringLiteral("%1 %2 failed: %3%4")
                                 .arg(program, args.join(QLatin1Char(' ')), p.errorString(),
                                      QString::fromLocal8Bit(p.readAllStandardError()))
                                 .toStdString());
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

void write(const QString& path, const QByteArray& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
    throw std::runtime_error(("cannot write " + path).toStdString());
}

// This machine cannot run the fixture at all: a skip even under ORVANE_CI=1.
struct MachineLimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int freePort() {
  QTcpServer s;
  s.listen(QHostAddress(QHostAddress::LocalHost), 0);
  return s.serverPort();
}

}  // namespace

SshServer* SshServer::instance() {
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto server = std::unique_ptr<SshServer>(new SshServer);
    try {
      qAddPostRoutine(&shutdown);
      server->start();
      g_server = std::move(server);
    } catch (const MachineLimit& e) {
      g_machineLimit = true;
      g_reason = QString::fromUtf8(e.what());
      std::fprintf(stderr, "\n*** REAL SSHD CANNOT RUN ON THIS MACHINE: %s ***\n\n", e.what());
    } catch (const std::exception& e) {
      g_reason = QString::fromUtf8(e.what());
      std::fprintf(stderr, "\n*** REAL SSHD DID NOT START: %s ***\n\n", e.what());
    }
  }
  return g_server.get();
}

QString SshServer::unavailableReason() { return g_reason; }

bool SshServer::machineCannotRunIt() { return g_machineLimit; }

QString SshServer::nodePath(const QString& path) const {
  return QStringLiteral("/proc/%1/root%2").arg(m_nodePid).arg(path);
}

SshSettings SshServer::keySettings() const { return SshSettings{QStringLiteral("root"), std::nullopt, m_port, identityFile()}; }

SshSettings SshServer::passwordSettings() const {
  return SshSettings{QStringLiteral("root"), password(), m_port, std::nullopt};
}

void SshServer::start() {
  if (geteuid() != 0) throw MachineLimit("the sshd fixture needs root (namespaces, a private /etc/shadow)");
  {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                     QStringLiteral("--mount-proc"), QStringLiteral("true")});
    if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() != 0)
      throw MachineLimit("this machine cannot create PID and mount namespaces: " +
                         probe.readAllStandardError().trimmed().toStdString());
  }
  for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/unshare", "/usr/bin/openssl"}) {
    if (!QFile::exists(QString::fromLatin1(tool))) throw std::runtime_error(std::string(tool) + " is missing");
  }
  // Outside /tmp, /root, /opt and /mnt, which the node replaces with its own (the build tree
  // may live under any of them).
  m_dir = QStringLiteral("/var/tmp/orvane-sshd-fixture-%1").arg(::getpid());
  QDir(m_dir).removeRecursively();
  if (!QDir().mkpath(home() + QStringLiteral("/.ssh")) || !QDir().mkpath(nodeBinDir()))
    throw std::runtime_error("cannot create " + m_dir.toStdString());

  run(QStringLiteral("/usr/bin/ssh-keygen"),
      {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
       QStringLiteral("-f"), m_dir + QStringLiteral("/host_key")});
  run(QStringLiteral("/usr/bin/ssh-keygen"),
      {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
       QStringLiteral("-f"), identityFile()});
  QFile::copy(identityFile() + QStringLiteral(".pub"), m_dir + QStringLiteral("/authorized_keys"));

  // Root's password exists only in the node's private copy of /etc/shadow.
  const QString hash = run(QStringLiteral("/usr/bin/openssl"),
                           {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-salt"),
                            QStringLiteral("orvanefixture"), password()});
  QFile shadow(QStringLiteral("/etc/shadow"));
  if (!shadow.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read /etc/shadow");
  QByteArrayList lines = shadow.readAll().split('\n');
  for (QByteArray& line : lines) {
    if (line.startsWith("root:")) {
      QByteArrayList fields = line.split(':');
      fields[1] = hash.toUtf8();
      line = fields.join(':');
    }
  }
  write(m_dir + QStringLiteral("/shadow"), lines.join('\n'));

  write(home() + QStringLiteral("/.ssh/config"),
        QStringLiteral("Host 127.0.0.1\n  UserKnownHostsFile %1/.ssh/known_hosts\n").arg(home()).toUtf8());
  qputenv("HOME", home().toUtf8());

  // The port is free when chosen but another program may take it before sshd binds it: then
  // sshd cannot listen, and the node starts again on a fresh port.
  for (int attempt = 1;; ++attempt) {
    m_port = freePort();
    if (launch()) return;
    stopNode();
    if (attempt == 5) throw std::runtime_error("sshd lost the race for a free port five times");
    std::fprintf(stderr, "sshd fixture: port %d was taken before sshd could bind it; trying another\n", m_port);
  }
}

bool SshServer::launch() {
  write(m_dir + QStringLiteral("/sshd_config"),
        QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_key\nPidFile none\n"
                       "AuthorizedKeysFile %2/authorized_keys\nPermitRootLogin yes\nPasswordAuthentication yes\n"
                       "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPrintMotd no\n"
                       "MaxStartups 200:30:400\nMaxSessions 100\nSubsystem sftp internal-sftp\nLogLevel ERROR\n")
            .arg(m_port)
            .arg(m_dir)
            .toUtf8());
  const QString logPath = m_dir + QStringLiteral("/sshd.log");
  QFile::remove(logPath);

  // The node lives while our stdin stays open: if this test program dies, `cat` returns and the
  // node's first process ends, which ends every process of the namespace.
  const QString script = QStringLiteral(
                             "set -e; mount -t tmpfs -o mode=1777 tmpfs /tmp; mount -t tmpfs -o mode=0700 tmpfs /root; "
                             "mount -t tmpfs tmpfs /opt; mount -t tmpfs tmpfs /mnt; mount --bind %1/shadow /etc/shadow; "
                             "mount --bind %1/node-bin /usr/local/bin; mkdir -p /run/sshd; "
                             "/usr/sbin/sshd -D -e -f %1/sshd_config 2>>%1/sshd.log & sp=$!; "
                             "cat >/dev/null; kill $sp")
                             .arg(m_dir);
  g_namespace = std::make_unique<QProcess>();
  g_namespace->setProcessChannelMode(QProcess::ForwardedChannels);
  g_namespace->start(QStringLiteral("/usr/bin/unshare"),
                     {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child"),
                      QStringLiteral("--mount-proc"), QStringLiteral("--propagation"), QStringLiteral("private"),
                      QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
  if (!g_namespace->waitForStarted(5000)) throw std::runtime_error("cannot start unshare");
  m_pid = g_namespace->processId();

  for (int i = 0; i < 100; ++i) {
    // sshd's greeting, not just an accepted connection: a program that took the port accepts too.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(m_port));
    if (probe.waitForConnected(100) && probe.waitForReadyRead(2000) && probe.readLine().startsWith("SSH-2.0-OpenSSH")) {
      QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(m_pid));
      if (children.open(QIODevice::ReadOnly)) m_nodePid = children.readAll().trimmed().split(' ').value(0).toLongLong();
      if (m_nodePid == 0) throw std::runtime_error("cannot find the node's first process");
      return true;
    }
    const QByteArray log = readFile(logPath);
    if (log.contains("Address already in use") || log.contains("Cannot bind any address")) return false;
    if (g_namespace->state() == QProcess::NotRunning) break;
    QThread::msleep(50);
  }
  throw std::runtime_error("sshd did not start: " + readFile(logPath).toStdString());
}

void SshServer::stopNode() {
  if (!g_namespace) return;
  g_namespace->closeWriteChannel();
  if (!g_namespace->waitForFinished(5000)) g_namespace->kill();
  g_namespace->waitForFinished(2000);
  g_namespace.reset();
  m_nodePid = 0;
}

SshServer::~SshServer() {
  stopNode();
  QDir(m_dir).removeRecursively();
}

}  // namespace orvane::test
