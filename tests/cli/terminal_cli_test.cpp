// orvane-cli run and validate as a person at a terminal sees them (under a pseudo-terminal),
// and as scripts read them without one.
#include "common/json.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane {
namespace {

using test::FakeAgent;
using test::FakeHttpServer;
using test::FakeReply;

struct TerminalRun {
  int exitCode = -1;
  QByteArray raw;     // every byte the terminal received
  qint64 elapsedMs = 0;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs orvane-cli with its standard output and error on a new 100-column pseudo-terminal.
TerminalRun runOnTerminal(const QStringList& args, const Env& env) {
  // Everything the child needs is built before the fork: the test process has threads.
  std::vector<std::string> argStore{ORVANE_CLI_PATH};
  for (const QString& a : args) argStore.push_back(a.toStdString());
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "NO_COLOR" || name == "TERM" || name == "LC_ALL";
    for (const auto& [key, value] : env) replaced |= key == name;
    if (!replaced) envStore.push_back(entry);
  }
  envStore.push_back("TERM=xterm");
  envStore.push_back("LC_ALL=C.UTF-8");
  for (const auto& [key, value] : env) envStore.push_back(key + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  for (std::string& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  TerminalRun run;
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 100;
  int master = -1;
  QElapsedTimer clock;
  clock.start();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) {
      ADD_FAILURE() << "no output for 120 s";
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child and its terminal are gone
    run.raw.append(buffer, n);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  run.elapsedMs = clock.elapsed();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What stays on the screen and in its scroll-back: \r returns, ESC[K clears to the end of the
// line, colours are dropped. The last entry is the line the cursor is on.
QStringList screenLines(const QByteArray& raw) {
  const QString text = QString::fromUtf8(raw);
  QStringList lines;
  QString current;
  qsizetype column = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\033' && i + 1 < text.size() && text[i + 1] == u'[') {
      qsizetype end = i + 2;
      while (end < text.size() && !(text[end] >= u'@' && text[end] <= u'~')) ++end;
      if (end < text.size() && text[end] == u'K') current.truncate(column);
      i = end;
    } else if (c == u'\r') {
      column = 0;
    } else if (c == u'\n') {
      lines << current;
      current.clear();
      column = 0;
    } else {
      if (column < current.size())
        current[column] = c;
      else
        current += c;
      ++column;
    }
  }
  lines << current;
  return lines;
}

// The status lines as drawn: after "\r ESC[K", up to the "\r" that ends each.
QStringList statusDraws(const QByteArray& raw) {
  static const QRegularExpression sgr(QStringLiteral("\033\\[[0-9;]*m"));
  static const QRegularExpression draw(QStringLiteral("\r\033\\[K([^\r\n]+)\r(?!\n)"));
  QStringList draws;
  auto it = draw.globalMatch(QString::fromUtf8(raw));
  while (it.hasNext()) draws << it.next().captured(1).remove(sgr);
  return draws;
}

class TerminalCli : public ::testing::Test {
 protected:
  TerminalCli() {
    cloud.onAny([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"requests":[]})", "application/json");
    });
    // Every check takes a little while, so the round lasts long enough for several redraws.
    for (FakeAgent* agent : {&first, &second}) {
      agent->addRule([](const Json& request) -> std::optional<FakeReply> {
        const std::string skill = request.value("skill", "");
        if (skill == "inventory-collection" || skill == "gpu-metrics" || request.contains("command"))
          return std::nullopt;
        FakeReply reply = FakeReply::passed();
        reply.delayMs = 20;
        return reply;
      });
    }
    second.on("container-workload", "stress.gemm", FakeReply::failed("slow"));
  }
  QStringList validate(const QStringList& extra = {}) {
    return QStringList{"validate", "--cloud", cloud.baseUrl(), "--session", "tty-test", "--agent", first.url(),
                       "--agent", second.url()} +
           extra;
  }
  Env env(Env more = {}) {
    more.emplace_back("ORVANE_DATA_DIR", dataDir.path().toStdString());
    return more;
  }

  FakeHttpServer cloud;
  FakeAgent first{"a"}, second{"b"};
  QTemporaryDir dataDir;
};

const QString kVerdict = QStringLiteral("FAIL: Validation completed with failures (84/84 checks).");

TEST_F(TerminalCli, ALiveStatusLineAboveShortLinesThenTheVerdict) {
  const struct {
    const char* name;
    Env extra;
    bool colour;
  } cases[] = {{"colour", {}, true}, {"NO_COLOR", {{"NO_COLOR", "1"}}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalRun run = runOnTerminal(validate(), env(c.extra));
    EXPECT_EQ(run.exitCode, 1) << run.raw.toStdString();

    const QStringList draws = statusDraws(run.raw);
    ASSERT_FALSE(draws.isEmpty()) << run.raw.toStdString();
    // At most four redraws a second (one per 250 ms tick), whatever the event rate.
    EXPECT_LE(draws.size(), run.elapsedMs / 250 + 2) << draws.size() << " draws in " << run.elapsedMs << " ms";
    static const QRegularExpression shape(QStringLiteral(
        "^\\S.*?  (?:[\u2588\u2591]{20} (\\d+)/84 checks  )?\\d\\d:\\d\\d  (\\d+) issues?$"));
    int withBar = 0, withIssue = 0;
    for (const QString& d : draws) {
      const QRegularExpressionMatch m = shape.match(d);
      EXPECT_TRUE(m.hasMatch()) << d.toStdString();
      EXPECT_LT(d.size(), 100) << "wider than the terminal: " << d.toStdString();
      withBar += !m.captured(1).isEmpty();
      withIssue += m.captured(2) == QStringLiteral("1");
    }
    EXPECT_GT(withBar, 0) << draws.join(u'\n').toStdString();
    EXPECT_GT(withIssue, 0) << draws.join(u'\n').toStdString();

    // The status line was cleared before every other line and at the end.
    const QStringList screen = screenLines(run.raw);
    EXPECT_TRUE(screen.last().isEmpty()) << screen.last().toStdString();
    for (const QString& line : screen)
      EXPECT_FALSE(line.contains(QStringLiteral(" checks  "))) << "status left in: " << line.toStdString();
    EXPECT_TRUE(screen.contains(QStringLiteral("stress.gemm on gpu-node-02 FAILED: slow")))
        << screen.join(u'\n').toStdString();
    EXPECT_EQ(screen[screen.size() - 2], kVerdict) << screen.join(u'\n').toStdString();
    for (const QString& line : screen) {
      EXPECT_FALSE(line.endsWith(QStringLiteral(" PASSED")) && line.contains(QStringLiteral(" on ")))
          << "a passed check has its own line: " << line.toStdString();
      EXPECT_FALSE(line.startsWith(u'{')) << line.toStdString();
    }
    EXPECT_EQ(run.raw.contains("\033[31mstress.gemm on gpu-node-02 FAILED"), c.colour);
    EXPECT_EQ(run.raw.contains("\033[0m"), c.colour);
    EXPECT_EQ(run.raw.contains("\033[1m"), c.colour);
  }
}

TEST_F(TerminalCli, QuietPrintsOnlyTheVerdictWithOrWithoutATerminal) {
  const TerminalRun onTerminal = runOnTerminal(validate({"--quiet"}), env());
  EXPECT_EQ(onTerminal.exitCode, 1);
  // The terminal turns "\n" into "\r\n".
  EXPECT_EQ(QString::fromUtf8(onTerminal.raw), kVerdict + QStringLiteral("\r\n"));

  QProcess piped;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ORVANE_DATA_DIR"), dataDir.path());
  piped.setProcessEnvironment(environment);
  piped.start(QStringLiteral(ORVANE_CLI_PATH), validate({"--quiet"}));
  ASSERT_TRUE(piped.waitForFinished(120000));
  EXPECT_EQ(piped.exitCode(), 1);
  EXPECT_EQ(QString::fromUtf8(piped.readAllStandardOutput()), kVerdict + u'\n');
  EXPECT_EQ(piped.readAllStandardError(), QByteArray());

  piped.start(QStringLiteral(ORVANE_CLI_PATH), validate({"--quiet", "--json"}));
  ASSERT_TRUE(piped.waitForFinished(30000));
  EXPECT_EQ(piped.exitCode(), 2);
  EXPECT_TRUE(piped.readAllStandardError().contains("--quiet and --json exclude each other"));
}

// Without a terminal the output is the one scripts read: the event messages, nothing drawn.
TEST_F(TerminalCli, WithoutATerminalTheEventMessagesAsBefore) {
  QProcess piped;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ORVANE_DATA_DIR"), dataDir.path());
  piped.setProcessEnvironment(environment);
  piped.start(QStringLiteral(ORVANE_CLI_PATH), validate());
  ASSERT_TRUE(piped.waitForFinished(120000));
  EXPECT_EQ(piped.exitCode(), 1);
  const QByteArray out = piped.readAllStandardOutput();
  EXPECT_FALSE(out.contains('\r'));
  EXPECT_FALSE(out.contains('\033'));
  const QList<QByteArray> lines = out.trimmed().split('\n');
  ASSERT_GT(lines.size(), 84);
  EXPECT_EQ(lines.front(), QByteArray("Collecting Hardware Inventory"));
  EXPECT_EQ(lines.back(), QByteArray("Validation completed with failures (84/84 checks)."));
  EXPECT_TRUE(lines.contains("stress.gemm on gpu-node-02 FAILED"));
  EXPECT_TRUE(lines.contains("stress.gemm on gpu-node-01 PASSED"));
  EXPECT_FALSE(out.contains("FAIL: "));
}

// run's operations as short lines; a campaign that never reaches the validation says so.
TEST_F(TerminalCli, RunPrintsOperationsAsShortLines) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QString closedPort = QString::number(closed.serverPort());
  closed.close();
  QTemporaryDir dir;
  const QString hosts = dir.filePath(QStringLiteral("hosts.txt"));
  {
    QFile file(hosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("127.0.0.1\n");
  }
  const TerminalRun run =
      runOnTerminal({"run", "--hosts", hosts, "--port", closedPort, "--reachability-attempts", "1", "--cloud",
                     cloud.baseUrl()},
                    env({{"NO_COLOR", "1"}}));
  EXPECT_EQ(run.exitCode, 1);
  QStringList screen = screenLines(run.raw);
  screen.removeAll(QString());
  ASSERT_GE(screen.size(), 4) << run.raw.toStdString();
  EXPECT_TRUE(screen.contains(QStringLiteral("submit_cluster_ips: done"))) << screen.join(u'\n').toStdString();
  const qsizetype tested = screen.indexOf(QStringLiteral("test_nodes: 0/1 nodes reachable"));
  ASSERT_GE(tested, 0) << screen.join(u'\n').toStdString();
  EXPECT_TRUE(screen[tested + 1].startsWith(QStringLiteral("  127.0.0.1: "))) << screen[tested + 1].toStdString();
  EXPECT_EQ(screen.last(), QStringLiteral("FAIL: the campaign ended before the validation (failed: test_nodes)"));
  for (const QString& line : screen) EXPECT_FALSE(line.startsWith(QStringLiteral("=="))) << line.toStdString();
}

}  // namespace
}  // namespace orvane
