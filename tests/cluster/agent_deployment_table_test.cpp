// Agent installation and start against a scripted stand-in for the OpenSSH programs: which
// binary each node gets, the time-out retry of uploads, the tunnel mode of each node, and that
// the campaign token travels on standard input only.
#include "cluster/agent_deployment.h"

#include "remote/agent_scripts.h"
#include "support/await.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

namespace orvane {
namespace {

// One scripted answer: a call of `kind` ("ssh", "scp" or "tunnel") to a host matching `host`
// whose remote command (for scp the remote path) matches `command` (shell globs), at most
// `uses` times (0: every time). `exit` "hold" keeps the program running, as a live forward does.
struct Rule {
  QString kind;
  QString host;
  QString command;
  int uses = 0;
  double delaySeconds = 0;
  QString exit = QStringLiteral("0");
  QString out;
  QString err;
};

// What the stand-in saw in one call.
struct Call {
  QString kind;
  QString host;
  QString command;
  QStringList argv;
  QByteArray stdinBytes;
  QByteArray payload;  // scp: the copied file
  qint64 pid = 0;
};

// The bash stand-in; ssh and scp share it. Calls are numbered under a lock, so the log keeps
// their order even while nodes are reached in parallel.
constexpr const char* kStandIn = R"SH(#!/bin/bash
dir=@DIR@; prog=@PROG@
args=("$@"); kind=ssh; host=; cmd=; src=
if [ "$prog" = scp ]; then
  kind=scp; n=$#; src=${args[n-2]}; dest=${args[n-1]}
  host=${dest%%:*}; host=${host#*@}; cmd=${dest#*:}
else
  while [ $# -gt 0 ]; do
    case "$1" in
      -F|-o|-p|-i|-l|-L) shift 2 ;;
      -N) kind=tunnel; shift ;;
      *) host=$1; shift; break ;;
    esac
  done
  cmd="$*"
fi
exec 9>"$dir/lock"; flock 9
seq=0; [ -f "$dir/seq" ] && read -r seq < "$dir/seq"; seq=$((seq+1)); echo $seq > "$dir/seq"
printf -v call '%s/calls/%05d' "$dir" $seq; mkdir "$call"
rule=0; n=0
while IFS=$'\x1f' read -r rkind rhost rcmd uses delay code out err; do
  n=$((n+1))
  [ "$rkind" = "$kind" ] || continue
  [[ $host == $rhost ]] || continue
  [[ $cmd == $rcmd ]] || continue
  used=0; [ -f "$dir/used.$n" ] && read -r used < "$dir/used.$n"
  if [ "$uses" -gt 0 ] && [ "$used" -ge "$uses" ]; then continue; fi
  echo $((used+1)) > "$dir/used.$n"; rule=$n; break
done < "$dir/rules"
exec 9>&-
printf '%s\0' "${args[@]}" > "$call/argv"
printf '%s' "$kind" > "$call/kind"; printf '%s' "$host" > "$call/host"; printf '%s' "$cmd" > "$call/command"
echo $$ > "$call/pid"
if [ $kind = scp ]; then cp "$src" "$call/payload"; elif [ $kind = ssh ]; then cat > "$call/stdin"; fi
if [ $rule = 0 ]; then echo "stand-in $prog: no rule for $kind to $host: $cmd" >&2; exit 97; fi
if [ "$delay" != 0 ]; then sleep "$delay" </dev/null >/dev/null 2>&1; fi
if [ "$code" = hold ]; then exec sleep 60 </dev/null >/dev/null 2>&1; fi
printf '%b' "$out"; printf '%b' "$err" >&2
exit "$code"
)SH";

class ScriptedSsh {
 public:
  ScriptedSsh() {
    m_ok = m_dir.isValid() && QDir(m_dir.path()).mkpath(QStringLiteral("calls")) && install("ssh") && install("scp");
  }
  bool ok() const { return m_ok; }
  SshPrograms programs() const {
    return {m_dir.filePath(QStringLiteral("ssh")), m_dir.filePath(QStringLiteral("scp")),
            m_dir.filePath(QStringLiteral("no-login-shell"))};
  }

  bool setRules(const QList<Rule>& rules) {
    const auto field = [](QString text) {
      return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n")).toUtf8();
    };
    QByteArray text;
    for (const Rule& r : rules) {
      text += QByteArrayList{r.kind.toUtf8(), r.host.toUtf8(), r.command.toUtf8(), QByteArray::number(r.uses),
                             QByteArray::number(r.delaySeconds), r.exit.toUtf8(), field(r.out), field(r.err)}
                  .join('\x1f') +
              '\n';
    }
    QFile file(m_dir.filePath(QStringLiteral("rules")));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
  }

  QList<Call> calls() const {
    QStringList names = QDir(m_dir.filePath(QStringLiteral("calls"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    QList<Call> calls;
    for (const QString& name : names) {
      const QString base = m_dir.filePath(QStringLiteral("calls/") + name + QLatin1Char('/'));
      Call call;
      call.kind = QString::fromUtf8(read(base + "kind"));
      call.host = QString::fromUtf8(read(base + "host"));
      call.command = QString::fromUtf8(read(base + "command"));
      for (const QByteArray& arg : read(base + "argv").split('\0')) call.argv << QString::fromUtf8(arg);
      call.argv.removeLast();  // after the last NUL
      call.stdinBytes = read(base + "stdin");
      call.payload = read(base + "payload");
      call.pid = read(base + "pid").trimmed().toLongLong();
      calls << call;
    }
    return calls;
  }

 private:
  bool install(const char* name) {
    QFile file(m_dir.filePath(QString::fromLatin1(name)));
    const QByteArray body =
        QByteArray(kStandIn).replace("@DIR@", m_dir.path().toUtf8()).replace("@PROG@", QByteArray(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir m_dir;
  bool m_ok = false;
};

// The remote commands, told apart by what only each contains.
const QString kArchProbe = QStringLiteral("uname -m");
const QString kUploadDir = QStringLiteral("umask 077; mktemp -d");
const QString kInstall = QStringLiteral("*sha256sum*");
const QString kCleanup = QStringLiteral("rm -rf *");
const QString kToken = QStringLiteral("*TOKEN_WRITTEN*");
const QString kStart = QStringLiteral("*AGENT_BIN_SELECTED*");

Rule ssh(QString host, QString command, QString exit, QString out, QString err = {}, int uses = 0, double delay = 0) {
  return {QStringLiteral("ssh"), host, command, uses, delay, exit, out, err};
}

struct NodeCase {
  QString host;
  QString machine;      // the `uname -m` answer; empty: the probe fails
  QList<Rule> rules{};  // consulted before those of a healthy node
  // Expected:
  QString arch = QStringLiteral("amd64");
  QString binary = QStringLiteral("amd64");  // the local file it received; empty: nothing uploaded
  int uploadAttempts = 1;                    // private upload directories asked for
  bool deployed = true;
  bool retried = false;
  QString deployError{};
  QString mode = QStringLiteral("ssh");  // "tunnel_mode"
  QString startError{};
  QString tunnelError{};
  bool alreadyRunning = false;
  bool tokenRefused = false;  // the node would not take the token: nothing is started
};

struct Row {
  const char* name;
  QList<NodeCase> nodes;
  QByteArray token = "c2VjcmV0LXRva2VuLTQy";
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

QList<Rule> healthyNode(const NodeCase& node) {
  const QString h = node.host;
  QList<Rule> rules;
  if (node.machine.isEmpty())
    rules << ssh(h, kArchProbe, "255", {}, QStringLiteral("ssh: connect to host %1 port 22: Connection refused").arg(h));
  else
    rules << ssh(h, kArchProbe, "0", node.machine + '\n');
  rules << ssh(h, kUploadDir, "0", QStringLiteral("/tmp/tmp.up-%1\n").arg(h))
        << Rule{.kind = "scp", .host = h, .command = "*"}
        << ssh(h, kInstall, "0", QStringLiteral("-rwx------ 1 ops ops 24 /home/ops/.helvo-agent/helvo-agent\n"))
        << ssh(h, kCleanup, "0", {}) << ssh(h, kToken, "0", QStringLiteral("TOKEN_WRITTEN\n"))
        << ssh(h, kStart, "0", QStringLiteral("AGENT_BIN_SELECTED=/home/ops/.helvo-agent/helvo-agent\n{\"status\":\"healthy\"}\n"))
        << Rule{.kind = "tunnel", .host = h, .command = "*", .exit = "hold"};
  return rules;
}

// With a first upload limit of 1.5 s (3 s for the retry), a 10 s answer always times out.
constexpr Millis kTestDeployLimit{1500};
constexpr double kTooSlow = 10;

const QList<Row> kRows = {
    {"MixedArchitecturesGetTheirOwnBinary",
     {{.host = "node-a", .machine = "x86_64"},
      {.host = "node-b", .machine = "aarch64", .arch = "arm64", .binary = "arm64"},
      {.host = "node-c", .machine = "x86_64"},
      {.host = "node-d", .machine = "arm64", .arch = "arm64", .binary = "arm64"},
      {.host = "node-e", .machine = "riscv64", .arch = "riscv64", .binary = "generic"},
      // An unanswered probe counts as amd64.
      {.host = "node-f", .machine = ""}}},
    {"UploadTimingOutOnceIsRetried",
     {{.host = "node-a", .machine = "x86_64",
       .rules = {ssh("node-a", kUploadDir, "0", "/tmp/tmp.slow\n", {}, 1, kTooSlow)},
       .uploadAttempts = 2, .retried = true},
      // The copy itself times out: the half-used upload directory is removed before the retry.
      {.host = "node-b", .machine = "aarch64",
       .rules = {Rule{.kind = "scp", .host = "node-b", .command = "*", .uses = 1, .delaySeconds = kTooSlow}},
       .arch = "arm64", .binary = "arm64", .uploadAttempts = 2, .retried = true},
      {.host = "node-c", .machine = "x86_64"}}},
    {"UploadAlwaysTimingOutFailsAfterOneRetry",
     {{.host = "node-a", .machine = "x86_64",
       .rules = {ssh("node-a", kUploadDir, "0", "/tmp/tmp.slow\n", {}, 0, kTooSlow)},
       .binary = "", .uploadAttempts = 2, .deployed = false, .retried = true, .deployError = "TimeoutException"},
      // Any other failure is final at once.
      {.host = "node-b", .machine = "aarch64",
       .rules = {ssh("node-b", kInstall, "3", "AGENT_DIGEST_MISMATCH: expected 00, got 11\n")},
       .arch = "arm64", .binary = "arm64", .deployed = false, .deployError = "AGENT_DIGEST_MISMATCH"},
      {.host = "node-c", .machine = "x86_64"}}},
    {"TunnelModes",
     {{.host = "node-a", .machine = "x86_64"},
      {.host = "node-b", .machine = "x86_64",
       .rules = {Rule{.kind = "tunnel", .host = "node-b", .command = "*", .exit = "255",
                       .err = "bind [127.0.0.1]: Address already in use\n"}},
       .mode = "direct-fallback",
       .tunnelError = "Bad state: SSH tunnel to node-b:9200 failed to start (exit 255: bind [127.0.0.1]: Address "
                      "already in use)"},
      {.host = "node-c", .machine = "x86_64",
       .rules = {ssh("node-c", kToken, "0", "TOKEN_WRITTEN\nALREADY_RUNNING\n")},
       .alreadyRunning = true}}},
    {"StartFailuresLeaveTheNodeWithoutTunnel",
     {{.host = "node-a", .machine = "x86_64",
       .rules = {ssh("node-a", kStart, "0", "AGENT_BIN_SELECTED=x\nAGENT_NOT_RESPONDING\nPROCESS_SNAPSHOT\nLOG_TAIL\n")},
       .mode = "not-started", .startError = "startAgent node-a failed: AGENT_BIN_SELECTED=x"},
      {.host = "node-b", .machine = "x86_64",
       .rules = {ssh("node-b", kToken, "4", "AGENT_DIR_NOT_OWNED: /home/ops/.helvo-agent\n")},
       .mode = "not-started",
       .startError = "startAgent node-b failed: the agent directory on the node belongs to another user",
       .tokenRefused = true},
      {.host = "node-c", .machine = "x86_64",
       .rules = {ssh("node-c", kStart, "1", "AGENT_TOKEN_MISSING\n")},
       .mode = "not-started", .startError = "startAgent node-c failed: the campaign's agent token is missing"},
      {.host = "node-d", .machine = "x86_64"}}},
    {"TokenWithALineBreakIsNeverSent",
     {{.host = "node-a", .machine = "x86_64", .mode = "not-started",
       .startError = "startAgent node-a failed: no usable agent token for this campaign"}},
     "tok-9f3a\nrm -rf ~"},
    {"MissingTokenIsNeverSent",
     {{.host = "node-a", .machine = "x86_64", .mode = "not-started",
       .startError = "startAgent node-a failed: no usable agent token for this campaign"}},
     ""},
};

QByteArray sha256Hex(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

const char* const kPreviousWorker = "http://previous-worker:9200/";

class AgentDeploymentTableTest : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_ssh.ok() && m_work.isValid());
    // A home without an ssh configuration: every node goes through the stand-in as written.
    m_savedHome = qgetenv("HOME");
    ASSERT_TRUE(QDir(m_work.path()).mkpath(QStringLiteral("home")));
    qputenv("HOME", m_work.filePath(QStringLiteral("home")).toUtf8());
    // The agent binaries are looked up below the working directory first.
    m_savedCwd = QDir::currentPath();
    ASSERT_TRUE(QDir(m_work.path()).mkpath(QStringLiteral("assets/agent")));
    for (const auto& [key, name] : {std::pair{"amd64", "helvo-agent-amd64"}, std::pair{"arm64", "helvo-agent-arm64"},
                                    std::pair{"generic", "helvo-agent"}}) {
      const QByteArray bytes = QByteArray("\x7f" "ELF agent for ") + key;
      QFile file(m_work.filePath(QStringLiteral("assets/agent/") + QLatin1String(name)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
      m_binaries[QString::fromLatin1(key)] = bytes;
    }
    ASSERT_TRUE(QDir::setCurrent(m_work.path()));
  }
  void TearDown() override {
    QDir::setCurrent(m_savedCwd);
    qputenv("HOME", m_savedHome);
  }

  ScriptedSsh m_ssh;
  QTemporaryDir m_work;
  QByteArray m_savedHome;
  QString m_savedCwd;
  QHash<QString, QByteArray> m_binaries;
};

QList<Call> callsTo(const QList<Call>& calls, const QString& host, const QString& kind, const QString& glob = {}) {
  QList<Call> found;
  // Shell-glob `*` only; Qt's wildcard conversion would stop it at "/".
  const QRegularExpression anchored(QRegularExpression::anchoredPattern(
      QRegularExpression::escape(glob.isEmpty() ? QStringLiteral("*") : glob).replace(QStringLiteral("\\*"), QStringLiteral(".*"))));
  for (const Call& c : calls) {
    if (c.host == host && c.kind == kind && anchored.match(c.command).hasMatch()) found << c;
  }
  return found;
}

TEST_P(AgentDeploymentTableTest, DeployThenStart) {
  const Row& row = GetParam();
  QList<Rule> rules;
  for (const NodeCase& node : row.nodes) rules << node.rules;
  for (const NodeCase& node : row.nodes) rules << healthyNode(node);
  ASSERT_TRUE(m_ssh.setRules(rules));

  // Real time: the tunnel start-up check waits 2 s (all nodes at once), and the token upload's
  // stall watchdog must see the transfer's real progress.
  Clock& clock = systemClock();
  A2aClient a2a{clock};
  CloudClient cloud{QStringLiteral("http://127.0.0.1:1"), clock};
  const SshPrograms programs = m_ssh.programs();
  SshClient sshClient{clock, [programs] { return programs; }};
  // The stand-in plays nodes with made-up names and knows one connection per call: no TCP
  // probe, no master connections (tests/remote covers those against a real sshd).
  sshClient.setReachProbeLimit(Millis(0));
  sshClient.setMultiplexing(false);
  ClusterContext context{a2a, cloud, sshClient, clock};
  AgentDeployment deployment{context};
  deployment.setDeployLimitForTesting(kTestDeployLimit);
  a2a.setBearerToken(row.token);
  for (const NodeCase& node : row.nodes) context.uploadedHosts << node.host;
  context.workerUrls = {QString::fromLatin1(kPreviousWorker)};

  QElapsedTimer wall;
  wall.start();
  const Json deployed = test::await(deployment.deployAgents());
  const qint64 deployMillis = wall.elapsed();
  const Json started = test::await(deployment.startAgents());
  const QList<Call> calls = m_ssh.calls();
  sshClient.teardownTunnels();

  // Time-outs fire: a retried node costs the first limit plus the doubled one, not the slow answer.
  qint64 bound = 5000;
  for (const NodeCase& node : row.nodes) bound += 1000 + (node.retried ? 3 * kTestDeployLimit.count() : 0);
  EXPECT_LE(deployMillis, bound);

  bool allDeployed = true, allStarted = true;
  QStringList workerUrls, workerHosts;
  ASSERT_EQ(deployed["nodes"].size(), size_t(row.nodes.size())) << deployed.dump();
  ASSERT_EQ(started["nodes"].size(), size_t(row.nodes.size())) << started.dump();
  for (int i = 0; i < row.nodes.size(); ++i) {
    const NodeCase& node = row.nodes[i];
    const QString& h = node.host;
    SCOPED_TRACE(h.toStdString());

    // Deployment: the record, and what reached the node.
    const Json& d = deployed["nodes"][size_t(i)];
    Json expected{{"hostname", toStd(h)}, {"deployed", node.deployed}, {"arch", toStd(node.arch)},
                  {"retried", node.retried}};
    if (!node.deployed) {
      ASSERT_TRUE(d.contains("error")) << d.dump();
      EXPECT_TRUE(QString::fromStdString(d["error"].get<std::string>()).contains(node.deployError)) << d.dump();
      expected["error"] = d["error"];
    }
    EXPECT_EQ(d, expected);
    allDeployed = allDeployed && node.deployed;

    EXPECT_EQ(callsTo(calls, h, "ssh", kUploadDir).size(), node.uploadAttempts);
    const QList<Call> copies = callsTo(calls, h, "scp");
    if (node.binary.isEmpty()) {
      EXPECT_TRUE(copies.isEmpty());
    } else {
      ASSERT_FALSE(copies.isEmpty());
      const QByteArray& bytes = m_binaries.value(node.binary);
      for (const Call& copy : copies) {
        EXPECT_EQ(copy.payload, bytes);
        EXPECT_TRUE(copy.command.startsWith(QStringLiteral("/tmp/tmp.")) && copy.command.endsWith("/helvo-agent"))
            << copy.command.toStdString();
      }
      // The node checks the copy against the digest of the same binary before installing it.
      const QList<Call> installs = callsTo(calls, h, "ssh", kInstall);
      ASSERT_FALSE(installs.isEmpty());
      for (const Call& install : installs) EXPECT_TRUE(install.command.contains(QString::fromLatin1(sha256Hex(bytes))));
      // A failed copy's upload directory goes before the retry.
      EXPECT_EQ(callsTo(calls, h, "ssh", kCleanup).size(), copies.size() - installs.size());
    }

    // Start: the record, the tunnel, and the token.
    const Json& s = started["nodes"][size_t(i)];
    const bool isStarted = node.mode != QStringLiteral("not-started");
    const QList<Call> tunnels = callsTo(calls, h, "tunnel");
    QString url = QStringLiteral("http://%1:%2/").arg(h).arg(kAgentPort);
    if (node.mode == QStringLiteral("ssh")) {
      ASSERT_EQ(tunnels.size(), 1);
      const qsizetype forward = tunnels[0].argv.indexOf(QStringLiteral("-L"));
      ASSERT_GE(forward, 0);
      const QStringList binding = tunnels[0].argv.value(forward + 1).split(QLatin1Char(':'));
      ASSERT_EQ(binding.size(), 3);
      EXPECT_EQ(binding.mid(1), (QStringList{QStringLiteral("localhost"), QString::number(kAgentPort)}));
      EXPECT_EQ(tunnels[0].argv.last(), h);
      EXPECT_TRUE(tunnels[0].argv.contains(QStringLiteral("ExitOnForwardFailure=yes")));
      url = QStringLiteral("http://localhost:%1/").arg(binding[0]);
    } else {
      EXPECT_EQ(tunnels.size(), isStarted ? 1 : 0);
    }
    Json expectedStart{{"hostname", toStd(h)}, {"started", isStarted}, {"a2a_url", toStd(url)},
                       {"tunnel_mode", toStd(node.mode)}};
    if (node.alreadyRunning) expectedStart["already_running"] = true;
    if (!node.tunnelError.isEmpty()) expectedStart["tunnel_error"] = toStd(node.tunnelError);
    if (!isStarted) {
      ASSERT_TRUE(s.contains("error")) << s.dump();
      EXPECT_TRUE(QString::fromStdString(s["error"].get<std::string>()).startsWith(node.startError)) << s.dump();
      expectedStart["error"] = s["error"];
    } else {
      workerUrls << url;
      workerHosts << h;
    }
    EXPECT_EQ(s, expectedStart);
    allStarted = allStarted && isStarted;

    const bool usableToken = !row.token.isEmpty() && !row.token.contains('\n');
    const QList<Call> tokenWrites = callsTo(calls, h, "ssh", kToken);
    ASSERT_EQ(tokenWrites.size(), usableToken ? 1 : 0);
    if (usableToken) EXPECT_EQ(tokenWrites[0].stdinBytes, row.token + '\n');
    // A running agent re-reads the token; it is not restarted.
    const QList<Call> starts = callsTo(calls, h, "ssh", kStart);
    const bool startRuns = usableToken && !node.alreadyRunning && !node.tokenRefused;
    ASSERT_EQ(starts.size(), startRuns ? 1 : 0);
    if (startRuns) EXPECT_TRUE(starts[0].command.contains(QStringLiteral("NODE_ID=gpu-node-%1 ").arg(i + 1, 2, 10, QLatin1Char('0'))));
  }
  EXPECT_EQ(deployed["success"], allDeployed);
  EXPECT_EQ(started["success"], allStarted);

  // The token never appears on a command line, nor in what the calls return.
  if (!row.token.isEmpty()) {
    for (const QByteArray& part : row.token.split('\n')) {
      for (const Call& c : calls) EXPECT_FALSE(c.argv.join(QLatin1Char(' ')).contains(QString::fromUtf8(part))) << c.command.toStdString();
      EXPECT_EQ(started.dump().find(part.toStdString()), std::string::npos);
    }
  }
  // The worker lists follow the started agents, and stay as they were when none started.
  if (workerUrls.isEmpty()) {
    EXPECT_EQ(context.workerUrls, QStringList{QString::fromLatin1(kPreviousWorker)});
  } else {
    EXPECT_EQ(context.workerUrls, workerUrls);
    EXPECT_EQ(context.workerHosts, workerHosts);
  }

  // Torn-down tunnels end (the stand-in holds each forward in its own process).
  QDeadlineTimer deadline(5000);
  for (const Call& c : calls) {
    if (c.kind != QStringLiteral("tunnel") || c.pid <= 0) continue;
    while (::kill(pid_t(c.pid), 0) == 0 && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
    EXPECT_NE(::kill(pid_t(c.pid), 0), 0) << "tunnel process " << c.pid << " still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, AgentDeploymentTableTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
