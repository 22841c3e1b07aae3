// SshClient against a real OpenSSH server (see support/ssh_server.h).
#include "remote/ssh_client.h"

#include "common/errors.h"
#include "remote/agent_scripts.h"
#include "remote/debug_log.h"
#include "remote/native_ssh.h"
#include "remote/shell_quote.h"
#include "remote/tunnel_registry.h"
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace orvane {
namespace {

const QString kNative = QStringLiteral("127.0.0.1");  // has an ~/.ssh/config block: OpenSSH programs
const QString kLibrary = QStringLiteral("localhost");  // no block: a password selects the library

class RealSshTest : public testing::Test {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_SSHD();
    m_server = test::SshServer::instance();
  }
  SshResult run(const QString& command, const QString& host, const SshSettings& settings, Millis timeout = Millis(20000)) {
    return test::await(m_client.runCommand(command, host, settings, timeout));
  }
  QByteArray nodeFile(const QString& path) {
    QFile f(m_server->nodePath(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // Processes of this machine whose command line contains `text`.
  static int processesMentioning(const QString& text) {
    int found = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
      QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text.toUtf8())) ++found;
    }
    return found;
  }
  // Private upload directories (and partial files) left in the node's `dir`.
  QStringList uploadLeftovers(const QString& dir) const {
    return QDir(m_server->nodePath(dir))
        .entryList({QStringLiteral(".orvane-upload-*"), QStringLiteral("tmp.*"), QStringLiteral("*.partial")},
                   QDir::AllEntries | QDir::Hidden | QDir::System);
  }
  QString suffix() const { return LocalSshSetup::current().contextSuffix(QStringLiteral("/usr/bin/ssh")); }
  SshSettings libraryKey() const {
    // A password selects the library path; the identity file's key then logs in.
    return {QStringLiteral("root"), QStringLiteral("wrong"), m_server->port(), m_server->identityFile()};
  }

  test::SshServer* m_server = nullptr;
  SshClient m_client;
};

TEST_F(RealSshTest, NativeCommandOutcomes) {
  const auto key = m_server->keySettings();
  const SshResult ok = run(QStringLiteral("echo '  hello  '; echo warn >&2"), kNative, key);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.stdOut, QStringLiteral("hello"));
  EXPECT_TRUE(ok.stdErr.endsWith(QStringLiteral("warn")));  // error output with exit 0 is still a success
  EXPECT_EQ(ok.error, std::nullopt);

  const SshResult silent = run(QStringLiteral("exit 3"), kNative, key);
  EXPECT_FALSE(silent.success);
  EXPECT_EQ(silent.error, QStringLiteral("ssh exit 3") + suffix());
  EXPECT_TRUE(silent.stdOut.isEmpty() && silent.stdErr.isEmpty());

  const SshResult talking = run(QStringLiteral("echo partial; exit 2"), kNative, key);
  EXPECT_FALSE(talking.success);
  EXPECT_EQ(talking.stdOut, QStringLiteral("partial"));
  EXPECT_EQ(talking.error, QStringLiteral("partial") + suffix());

  const SshResult denied = run(QStringLiteral("true"), kNative, {QStringLiteral("nobody"), {}, m_server->port(), {}});
  EXPECT_FALSE(denied.success);
  EXPECT_TRUE(denied.error->contains(QStringLiteral("Permission denied"))) << denied.error->toStdString();
}

// Accepts SSH connections; the first `silent` of them never hear a word, the later ones are
// relayed to the real sshd.
class GreetingRelay : public QObject {
 public:
  GreetingRelay(int sshdPort, int silent) : m_sshdPort(sshdPort), m_silent(silent) {
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
  }
  int port() const { return m_server.serverPort(); }
  int connections() const { return m_connections; }

 private:
  void accept() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
      client->setParent(this);
      if (++m_connections <= m_silent) continue;
      auto* node = new QTcpSocket(this);
      QObject::connect(client, &QTcpSocket::readyRead, node, [client, node] { node->write(client->readAll()); });
      QObject::connect(node, &QTcpSocket::readyRead, client, [client, node] { client->write(node->readAll()); });
      QObject::connect(client, &QTcpSocket::disconnected, node, &QTcpSocket::disconnectFromHost);
      QObject::connect(node, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
      node->connectToHost(QHostAddress::LocalHost, quint16(m_sshdPort));
    }
  }

  QTcpServer m_server;
  int m_sshdPort;
  int m_silent;
  int m_connections = 0;
};

// Commands need no TCP probe first: ssh's own connect, limited to the probe's 2 s, reports in
// the probe's words, and a node that answers but is slow to greet is no dead node.
TEST_F(RealSshTest, NativeConnectFailuresReadAsTheProbeWouldReport) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const int closedPort = closed.serverPort();
  closed.close();
  SshSettings refusedSettings = m_server->keySettings();
  refusedSettings.port = closedPort;
  const QString refusedText =
      QStringLiteral("127.0.0.1:%1: Connection refused (TCP connect: the node answers, nothing accepts SSH on that port)")
          .arg(closedPort);
  EXPECT_EQ(run(QStringLiteral("true"), kNative, refusedSettings).error, refusedText);

  GreetingRelay relay(m_server->port(), 1);
  SshSettings slow = m_server->keySettings();
  slow.port = relay.port();
  QElapsedTimer clock;
  clock.start();
  const SshResult greeted = run(QStringLiteral("echo greeted"), kNative, slow);
  EXPECT_TRUE(greeted.success) << greeted.error.value_or(QString()).toStdString();
  EXPECT_EQ(greeted.stdOut, QStringLiteral("greeted"));
  EXPECT_EQ(relay.connections(), 2);
  EXPECT_GE(clock.elapsed(), 1900);

  // An ssh that fails without a word (LogLevel QUIET, say): a probe after the failure names the case.
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  const QString quiet = bin.filePath(QStringLiteral("ssh"));
  QFile script(quiet);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\nexit 255\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  SshClient quietClient(systemClock(), [quiet] { return SshPrograms{quiet, quiet, QStringLiteral("/bin/sh")}; });
  EXPECT_EQ(test::await(quietClient.runCommand(QStringLiteral("true"), kNative, refusedSettings, Millis(20000))).error,
            refusedText);
}

TEST_F(RealSshTest, TimedOutChildIsTerminated) {
  const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const SshResult r = run(QStringLiteral("sleep 30; echo %1").arg(marker), kNative, m_server->keySettings(), Millis(1000));
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.error->startsWith(QStringLiteral(
      "native ssh failed (/usr/bin/ssh): TimeoutException after 0:00:01.000000: Future not completed [home=")))
      << r.error->toStdString();
  QProcess pgrep;
  pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(QCoreApplication::applicationPid()),
                                        QStringLiteral("-f"), marker});
  pgrep.waitForFinished();
  EXPECT_EQ(pgrep.exitCode(), 1) << "the ssh child still runs: " << pgrep.readAll().toStdString();
}

TEST_F(RealSshTest, QuotedValuesReachTheRemoteShellUnchanged) {
  const QStringList hostile{
      QStringLiteral("it's"),          QStringLiteral("$(touch /tmp/quote-probe)"), QStringLiteral("`touch /tmp/quote-probe`"),
      QStringLiteral("a\nb\n"),        QStringLiteral("x; touch /tmp/quote-probe"), QStringLiteral("*"),
      QStringLiteral("\"dq\" \\ $HOME"), QStringLiteral("'''"),                       QStringLiteral(" lead&trail| ")};
  for (const QString& value : hostile) {
    for (const QString& host : {kNative, kLibrary}) {
      const SshResult r = run(QStringLiteral("printf '[%s]' ") + shellQuote(value), host,
                              host == kNative ? m_server->keySettings() : m_server->passwordSettings());
      EXPECT_EQ(r.stdOut, QLatin1Char('[') + value + QLatin1Char(']')) << host.toStdString();
    }
  }
  EXPECT_EQ(nodeFile(QStringLiteral("/tmp/quote-probe")), QByteArray("<missing>"));
}

TEST_F(RealSshTest, LibraryPathWithPasswordOrKeyConsultsTheExitStatus) {
  for (const SshSettings& settings : {m_server->passwordSettings(), libraryKey()}) {
    const SshResult ok = run(QStringLiteral("echo out; echo err >&2"), kLibrary, settings);
    EXPECT_TRUE(ok.success) << ok.error.value_or(QString()).toStdString();
    EXPECT_EQ(ok.stdOut, QStringLiteral("out\nerr"));
    EXPECT_TRUE(ok.stdErr.isEmpty());

    const SshResult failed = run(QStringLiteral("echo boom; exit 4"), kLibrary, settings);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.stdOut, QStringLiteral("boom"));
    EXPECT_EQ(failed.error, QStringLiteral("boom"));
    EXPECT_EQ(run(QStringLiteral("exit 5"), kLibrary, settings).error, QStringLiteral("ssh exit 5"));
  }
  const SshResult wrong = run(QStringLiteral("true"), kLibrary, {QStringLiteral("root"), QStringLiteral("nope"), m_server->port(), {}});
  EXPECT_FALSE(wrong.success);
  EXPECT_TRUE(wrong.error->contains(QStringLiteral("password authentication failed"))) << wrong.error->toStdString();

  // The TCP probe answers first; without it the library reports the refusal itself.
  const SshSettings closedPort{QStringLiteral("root"), QStringLiteral("pw"), 1, {}};
  const SshResult probed = run(QStringLiteral("true"), kLibrary, closedPort);
  EXPECT_FALSE(probed.success);
  EXPECT_EQ(probed.error, QStringLiteral("localhost:1: Connection refused (TCP connect: the node answers, nothing accepts SSH on that port)"));
  m_client.setReachProbeLimit(Millis(0));
  const SshResult refused = run(QStringLiteral("true"), kLibrary, closedPort);
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(refused.error->startsWith(QStringLiteral("SSHException: connection failed"))) << refused.error->toStdString();
}

TEST_F(RealSshTest, LibraryPathAcceptsNewHostKeysAndRefusesChangedOnes) {
  const QString knownHosts = m_server->home() + QStringLiteral("/.ssh/known_hosts");
  ASSERT_TRUE(run(QStringLiteral("true"), kLibrary, m_server->passwordSettings()).success);
  QFile file(knownHosts);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray remembered = file.readAll();
  file.close();
  const QByteArray entry = QStringLiteral("[localhost]:%1").arg(m_server->port()).toUtf8();
  ASSERT_TRUE(remembered.contains(entry));

  // Another server key under the same name: a man in the middle, or a reinstalled node.
  QTemporaryDir scratch;
  QProcess keygen;
  keygen.start(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", scratch.filePath("other")});
  keygen.waitForFinished();
  QFile pub(scratch.filePath("other.pub"));
  ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
  const QByteArray forged = entry + ' ' + pub.readAll().split(' ').mid(0, 2).join(' ') + '\n';
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(forged);
  file.close();

  const SshResult r = run(QStringLiteral("true"), kLibrary, m_server->passwordSettings());
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.error->contains(QStringLiteral("has changed"))) << r.error->toStdString();

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(remembered);
}

TEST_F(RealSshTest, ThePasswordNeverReachesTheLogOrAnArgumentList) {
  // 127.0.0.1 has a config block, so even with a password the OpenSSH programs run.
  SshSettings settings = m_server->keySettings();
  settings.password = m_server->password();
  ASSERT_TRUE(run(QStringLiteral("true"), kNative, settings).success);
  ASSERT_TRUE(run(QStringLiteral("true"), kLibrary, m_server->passwordSettings()).success);
  QFile log(QString::fromLatin1(kSshDebugLogPath));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  EXPECT_TRUE(text.contains(" _runNativeSsh\n  exe: /usr/bin/ssh\n  args: [-F, "));
  EXPECT_FALSE(text.contains(m_server->password().toUtf8()));
}

QCoro::AsyncGenerator<QByteArray> chunks(int count, int size, bool failAtEnd) {
  for (int i = 0; i < count; ++i) co_yield QByteArray(size, char('a' + i % 26));
  if (failAtEnd) throw StateError(QStringLiteral("source went away"));
}

TEST_F(RealSshTest, StreamWritesAppearOnlyWhenComplete) {
  for (const auto& [host, settings] : {std::pair{kNative, m_server->keySettings()}, std::pair{kLibrary, m_server->passwordSettings()}}) {
    const QString path = QStringLiteral("/tmp/models/%1/w.bin").arg(host);
    const SshResult ok = test::await(m_client.sftpWriteStream(chunks(40, 100000, false), host, settings, path));
    ASSERT_TRUE(ok.success) << ok.error.value_or(QString()).toStdString();
    const QByteArray written = nodeFile(path);
    EXPECT_EQ(written.size(), 4000000);
    EXPECT_EQ(written.mid(3900000, 3), QByteArray("nnn"));
    EXPECT_EQ(uploadLeftovers(QStringLiteral("/tmp/models/%1").arg(host)), QStringList()) << host.toStdString();
  }
  EXPECT_EQ(test::await(m_client.sftpWriteStream(chunks(1, 1, false), kNative, m_server->keySettings(), QStringLiteral("nodir"))).error,
            QStringLiteral("Invalid argument(s): remote path \"nodir\" has no directory"));

  const QString broken = QStringLiteral("/tmp/models/broken.bin");
  const SshResult r = test::await(m_client.sftpWriteStream(chunks(5, 100000, true), kNative, m_server->keySettings(), broken));
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.error->startsWith(QStringLiteral("native ssh stream upload failed (/usr/bin/ssh): Bad state: source went away [home=")))
      << r.error->toStdString();
  const QString brokenOverSftp = QStringLiteral("/tmp/models/broken-sftp.bin");
  const SshResult s = test::await(m_client.sftpWriteStream(chunks(5, 100000, true), kLibrary, m_server->passwordSettings(), brokenOverSftp));
  EXPECT_FALSE(s.success);
  EXPECT_TRUE(s.error->contains(QStringLiteral("source went away"))) << s.error->toStdString();
  // The remote side may still be handling the closed stream (a `cat` that sees EOF and a `mv`
  // would leave a whole file): wait until no process has the paths on its command line (the
  // node's processes are visible here), then nothing may be left.
  QElapsedTimer waited;
  waited.start();
  while (processesMentioning(QStringLiteral("/tmp/models/broken")) > 0) {
    ASSERT_LT(waited.elapsed(), 15000) << "the remote upload commands did not end";
    QThread::msleep(20);
  }
  for (const QString& path : {broken, brokenOverSftp})
    EXPECT_EQ(nodeFile(path), QByteArray("<missing>")) << path.toStdString();
  EXPECT_EQ(uploadLeftovers(QStringLiteral("/tmp/models")), QStringList());
}

TEST_F(RealSshTest, DeployAndStartAgentOnTheNode) {
  QFile program(QStringLiteral(TINY_HEALTH_SERVER));
  ASSERT_TRUE(program.open(QIODevice::ReadOnly));
  const QByteArray agent = program.readAll();
  const int port = pickFreeLoopbackPort();
  m_client.setAgentPortForTesting(port);
  const QByteArray token = QByteArray("t0ken-").repeated(8);

  const SshResult missing = test::await(m_client.startAgent(kNative, m_server->keySettings(), QStringLiteral("gpu-node-01"), token));
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.error, QStringLiteral("startAgent 127.0.0.1 failed: helvo-agent is missing on the node. Run "
                                          "Deploy Agents before starting workers."));
  EXPECT_TRUE(missing.stdOut.contains(QStringLiteral("PROCESS_SNAPSHOT")));
  EXPECT_FALSE(test::await(m_client.startAgent(kNative, m_server->keySettings(), QStringLiteral("gpu-node-01"), {})).success);

  // Another user's file (or link) at the fixed upload name of older versions changes nothing.
  const QString planted = m_server->nodePath(QStringLiteral("/tmp/helvo-agent-upload"));
  ASSERT_TRUE(run(QStringLiteral("printf evil > /tmp/helvo-agent-upload && chown nobody /tmp/helvo-agent-upload && "
                                 "chmod 666 /tmp/helvo-agent-upload"),
                  kNative, m_server->keySettings())
                  .success);
  for (const auto& [host, settings] : {std::pair{kLibrary, m_server->passwordSettings()}, std::pair{kNative, m_server->keySettings()}}) {
    const SshResult deployed = test::await(m_client.deployAgent(agent, host, settings, Millis(30000)));
    ASSERT_TRUE(deployed.success) << deployed.error.value_or(QString()).toStdString();
    EXPECT_TRUE(deployed.stdOut.contains(QStringLiteral("/root/.helvo-agent/helvo-agent"))) << deployed.stdOut.toStdString();
    EXPECT_EQ(nodeFile(QStringLiteral("/root/.helvo-agent/helvo-agent")), agent);
    EXPECT_EQ(nodeFile(QStringLiteral("/opt/helvo-agent/helvo-agent")), agent);
    EXPECT_EQ(nodeFile(QStringLiteral("/tmp/helvo-agent-upload")), QByteArray("evil"));
    EXPECT_EQ(uploadLeftovers(QStringLiteral("/tmp")), QStringList()) << host.toStdString();
  }
  EXPECT_EQ(QFileInfo(m_server->nodePath(QStringLiteral("/root/.helvo-agent"))).permissions() & 0x0077, 0);

  // An upload whose bytes are not the embedded agent's is never installed.
  const SshResult dir = run(QStringLiteral("d=$(mktemp -d) && printf swapped > $d/helvo-agent && echo $d"), kNative,
                            m_server->keySettings());
  ASSERT_TRUE(dir.success);
  const QString digest = QString::fromLatin1(QCryptographicHash::hash(agent, QCryptographicHash::Sha256).toHex());
  const SshResult tampered = run(installAgentCommand(dir.stdOut, digest), kNative, m_server->keySettings());
  EXPECT_FALSE(tampered.success);
  EXPECT_TRUE(tampered.stdOut.startsWith(QStringLiteral("AGENT_DIGEST_MISMATCH: expected ") + digest)) << tampered.stdOut.toStdString();
  EXPECT_EQ(nodeFile(QStringLiteral("/root/.helvo-agent/helvo-agent")), agent);
  EXPECT_EQ(nodeFile(dir.stdOut + QStringLiteral("/helvo-agent")), QByteArray("<missing>"));

  const SshResult started = test::await(m_client.startAgent(kNative, m_server->keySettings(), QStringLiteral("gpu-node-01"), token));
  ASSERT_TRUE(started.success) << started.error.value_or(QString()).toStdString();
  EXPECT_TRUE(started.stdOut.contains(QStringLiteral("AGENT_BIN_SELECTED=/root/.helvo-agent/helvo-agent")));
  const QString tokenFile = m_server->nodePath(QStringLiteral("/root/.helvo-agent/token"));
  EXPECT_EQ(nodeFile(QStringLiteral("/root/.helvo-agent/token")), token + '\n');
  EXPECT_EQ(QFileInfo(tokenFile).permissions() & 0x0077, 0);
  // A running agent is left running; the new campaign's token replaces the old one (over SFTP here).
  const SshResult again = test::await(m_client.startAgent(kLibrary, m_server->passwordSettings(), QStringLiteral("gpu-node-01"), "second"));
  EXPECT_EQ(again.stdOut, QStringLiteral("ALREADY_RUNNING (skipped restart)"));
  EXPECT_EQ(nodeFile(QStringLiteral("/root/.helvo-agent/token")), QByteArray("second\n"));
  EXPECT_EQ(QFileInfo(tokenFile).permissions() & 0x0077, 0);

  // A tunnel to the agent port: reused while alive, replaced once its process died.
  const int local = test::await(m_client.setupTunnel(kNative, m_server->keySettings()));
  EXPECT_TRUE(test::await(isTunnelUsable(local)));
  EXPECT_EQ(test::await(m_client.setupTunnel(kNative, m_server->keySettings())), local);
  QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-f"), QStringLiteral("L %1:localhost").arg(local)});
  const int replaced = test::await(m_client.setupTunnel(kNative, m_server->keySettings()));
  EXPECT_NE(replaced, local);
  EXPECT_TRUE(test::await(isTunnelUsable(replaced)));
  m_client.teardownTunnels();
  m_client.teardownTunnels();

  const SshResult arch = test::await(m_client.detectArch(kNative, m_server->keySettings()));
  EXPECT_EQ(arch.stdOut, mapArchitecture(QSysInfo::currentCpuArchitecture()));
  EXPECT_EQ(test::await(m_client.detectGpuVendor(kLibrary, m_server->passwordSettings(), Millis(10000))).stdOut,
            QStringLiteral("unknown"));
  EXPECT_TRUE(test::await(m_client.testConnection(kNative, m_server->keySettings())).stdOut.contains(QStringLiteral("Linux")));

  // Stopping ends the agent and takes its token with it.
  const SshResult stopped = test::await(m_client.stopAgent(kNative, m_server->keySettings()));
  EXPECT_TRUE(stopped.success) << stopped.error.value_or(QString()).toStdString();
  EXPECT_TRUE(stopped.stdOut.endsWith(QStringLiteral("AGENT_STOPPED"))) << stopped.stdOut.toStdString();
  EXPECT_FALSE(QFile::exists(tokenFile));
  EXPECT_FALSE(run(QStringLiteral("pgrep -x helvo-agent"), kNative, m_server->keySettings()).success);
}

TEST_F(RealSshTest, TunnelStartFailureRaisesWithTheRefusal) {
  try {
    test::await(m_client.setupTunnel(kNative, {QStringLiteral("nobody"), {}, m_server->port(), {}}));
    FAIL() << "expected a state error";
  } catch (const StateError& e) {
    const QString text = errorText(e);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Bad state: SSH tunnel to 127.0.0.1:9200 failed to start (exit 255: ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Permission denied")));
  }
}

TEST_F(RealSshTest, ContainerImagesAreStreamedLoadedAndVerified) {
  EXPECT_EQ(test::await(m_client.deployContainerImage(std::nullopt, kNative, m_server->keySettings(), QStringLiteral("/no/such.tar"))).error,
            QStringLiteral("File not found: /no/such.tar"));

  // The node's docker: `load` names the image after the tar's first bytes, `image inspect` knows only that.
  QFile docker(m_server->nodeBinDir() + QStringLiteral("/docker"));
  ASSERT_TRUE(docker.open(QIODevice::WriteOnly));
  docker.write("#!/bin/sh\ncase \"$1\" in\n"
               "load) n=$(head -c 6 \"$3\"); echo \"Loaded image: helvo/orvane:$n\"; echo \"orvane-$n\" >> /tmp/docker-images ;;\n"
               "image) grep -qx \"orvane-${3##*:}\" /tmp/docker-images ;;\n*) exit 2 ;;\nesac\n");
  docker.close();
  docker.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QTemporaryDir local;
  const QString tar = local.filePath(QStringLiteral("orvane-nvidia.tar"));
  QFile t(tar);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.write(QByteArray("nvidia") + QByteArray(3 * 1024 * 1024 + 7, 'x'));
  t.close();

  const SshResult loaded = test::await(m_client.deployContainerImage(QStringLiteral("helvo/orvane:nvidia"), kNative, m_server->keySettings(), tar));
  EXPECT_TRUE(loaded.success) << loaded.error.value_or(QString()).toStdString();
  EXPECT_EQ(loaded.stdOut, QStringLiteral("Loaded image: helvo/orvane:nvidia"));

  for (const auto& [host, settings] : {std::pair{kNative, m_server->keySettings()}, std::pair{kLibrary, m_server->passwordSettings()}}) {
    const SshResult wrong = test::await(m_client.deployContainerImage(QStringLiteral("helvo/orvane:amd"), host, settings, tar));
    EXPECT_FALSE(wrong.success) << host.toStdString();
    EXPECT_TRUE(wrong.error->startsWith(QStringLiteral("Loaded image: helvo/orvane:nvidia\nEXPECTED_IMAGE_MISSING: helvo/orvane:amd")))
        << wrong.error->toStdString();
  }
  EXPECT_EQ(uploadLeftovers(QStringLiteral("/tmp")), QStringList());

  // A tar swapped after the upload is refused before docker sees it.
  const SshResult dir = run(QStringLiteral("d=$(mktemp -d) && printf amd > $d/image.tar && echo $d"), kNative,
                            m_server->keySettings());
  ASSERT_TRUE(dir.success);
  const SshResult swapped = run(loadDockerImageCommand(dir.stdOut, QStringLiteral("0").repeated(64), std::nullopt),
                                kNative, m_server->keySettings());
  EXPECT_FALSE(swapped.success);
  EXPECT_TRUE(swapped.stdOut.startsWith(QStringLiteral("IMAGE_DIGEST_MISMATCH"))) << swapped.stdOut.toStdString();
  EXPECT_EQ(nodeFile(QStringLiteral("/tmp/docker-images")), QByteArray("orvane-nvidia\norvane-nvidia\norvane-nvidia\n"));
}

}  // namespace
}  // namespace orvane
