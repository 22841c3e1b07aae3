// The pieces of the terminal output of run and validate: the status line's text and state,
// the short lines of operation results and events.
#include "human_output.h"
#include "status_line.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvane::cli {
namespace {

QByteArray withoutColour(QByteArray text) {
  static const QRegularExpression sgr(QStringLiteral("\033\\[[0-9;]*m"));
  return QString::fromUtf8(text).remove(sgr).toUtf8();
}

TEST(StatusText, ShowsStepBarCountsElapsedAndIssuesWithinTheWidth) {
  const StatusState health{QStringLiteral("R1 Cluster Health Check"), 21, 84, 65000, 2};
  const struct {
    StatusState state;
    int width;
    TerminalStyle style;
    const char* expected;
  } cases[] = {
      {health, 100, {}, "R1 Cluster Health Check  [#####---------------] 21/84 checks  01:05  2 issues"},
      {health, 100, {false, true},
       "R1 Cluster Health Check  \u2588\u2588\u2588\u2588\u2588\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
       "\u2591\u2591\u2591\u2591\u2591\u2591 21/84 checks  01:05  2 issues"},
      // Too narrow for the bar: it goes first, then the step name is cut.
      {health, 40, {}, "R1 Cluster Health Check  01:05  2 issues"},
      {health, 30, {}, "R1 Cluster...  01:05  2 issues"},
      {health, 30, {false, true}, "R1 Cluster H\u2026  01:05  2 issues"},
      // Before a check plan (run's setup steps): no bar.
      {{QStringLiteral("deploy_agents"), 0, 0, 3665000, 1}, 100, {}, "deploy_agents  1:01:05  1 issue"},
      {{QStringLiteral("Step"), 84, 84, 0, 0}, 100, {}, "Step  [####################] 84/84 checks  00:00  0 issues"},
      // Narrower than the counts alone: cut, never wrapped.
      {health, 10, {}, "01:05  2 i"},
  };
  for (const auto& c : cases) {
    const QByteArray text = statusText(c.state, c.width, c.style);
    EXPECT_EQ(text, QByteArray(c.expected)) << c.width;
    EXPECT_LE(QString::fromUtf8(text).size(), c.width);
  }
  // Colour changes the bytes, not the text.
  const QByteArray coloured = statusText(health, 100, {true, false});
  EXPECT_TRUE(coloured.contains("\033[31m2 issues\033[0m")) << coloured.toStdString();
  EXPECT_EQ(withoutColour(coloured), QByteArray(cases[0].expected));
}

TEST(StatusText, StyleFollowsNoColorTermAndLocale) {
  const struct {
    const char* noColor;
    const char* term;
    const char* lang;
    bool colour;
    bool unicode;
  } cases[] = {
      {nullptr, "xterm-256color", "C.UTF-8", true, true},
      {"1", "xterm", "en_US.utf8", false, true},
      {"", "xterm", "C", true, false},  // an empty NO_COLOR does not count
      {nullptr, "dumb", "C", false, false},
  };
  const QByteArray saved[] = {qgetenv("NO_COLOR"), qgetenv("TERM"), qgetenv("LANG"), qgetenv("LC_ALL"),
                              qgetenv("LC_CTYPE")};
  qunsetenv("LC_ALL");
  qunsetenv("LC_CTYPE");
  for (const auto& c : cases) {
    if (c.noColor)
      qputenv("NO_COLOR", c.noColor);
    else
      qunsetenv("NO_COLOR");
    qputenv("TERM", c.term);
    qputenv("LANG", c.lang);
    const TerminalStyle style = terminalStyle();
    EXPECT_EQ(style.color, c.colour) << c.noColor << " " << c.term;
    EXPECT_EQ(style.unicode, c.unicode) << c.lang;
  }
  const char* names[] = {"NO_COLOR", "TERM", "LANG", "LC_ALL", "LC_CTYPE"};
  for (int i = 0; i < 5; ++i) {
    if (saved[i].isNull())
      qunsetenv(names[i]);
    else
      qputenv(names[i], saved[i]);
  }
}

TEST(StatusLine, FollowsStepsCountsAndDistinctFailingChecks) {
  StatusLine line({}, std::chrono::hours(1));
  line.setStep(QStringLiteral("deploy_agents"));
  EXPECT_EQ(line.state().step, QStringLiteral("deploy_agents"));
  auto event = [](const char* type, std::optional<QString> step, std::optional<QString> status, const char* message,
                  Json data) {
    return ValidationEvent{QString::fromUtf8(type), std::move(step), std::nullopt, std::move(status),
                           QString::fromUtf8(message), std::move(data)};
  };
  auto failed = [](const char* node) {
    return ValidationEvent{QStringLiteral("test_result"), QStringLiteral("R3"), QStringLiteral("stress.gemm"),
                           QStringLiteral("fail"), QStringLiteral("stress.gemm FAILED"),
                           Json{{"node", node}, {"completed_checks", 30}, {"total_checks", 84}}};
  };
  line.onEvent(event("step_start", QStringLiteral("R1"), std::nullopt, "R1 Cluster Health Check (12 checks)",
                     Json{{"completed_checks", 0}, {"total_checks", 84}, {"step_planned_checks", 12}}));
  StatusState s = line.state();
  EXPECT_EQ(s.step, QStringLiteral("R1 Cluster Health Check"));
  EXPECT_EQ(s.total, 84);
  line.onEvent(failed("gpu-node-02"));
  line.onEvent(failed("gpu-node-02"));  // the same check again (a bisection round)
  line.onEvent(failed("gpu-node-01"));
  line.onEvent(event("gpu_metrics", std::nullopt, std::nullopt, "GPU metrics update", Json{{"tdp_watts", 300}}));
  line.onEvent(event("bisection", QStringLiteral("R3"), std::nullopt, "Second half failed, drilling down...",
                     Json::object()));
  s = line.state();
  EXPECT_EQ(s.issues, 2);
  EXPECT_EQ(s.done, 30);
  EXPECT_EQ(s.step, QStringLiteral("Bisecting R3"));
}

TEST(HumanOutput, OperationResultsAsShortLines) {
  const struct {
    const char* operation;
    Json result;
    std::vector<std::string> lines;
    Tone tone;
  } cases[] = {
      {"deploy_agents",
       Json::parse(R"({"success":true,"nodes":[{"hostname":"a","deployed":true},{"hostname":"b","deployed":true},
                       {"hostname":"c","deployed":true},{"hostname":"d","deployed":true}]})"),
       {"deploy_agents: 4/4 nodes deployed"}, Tone::good},
      {"test_nodes",
       Json::parse(R"({"success":false,"nodes":[{"hostname":"10.0.0.1","status":"reachable","info":"x"},
                       {"hostname":"10.0.0.2","status":"unreachable","error":"Connection refused"}]})"),
       {"test_nodes: 1/2 nodes reachable", "  10.0.0.2: Connection refused"}, Tone::bad},
      {"stop_agents", Json::parse(R"({"success":false,"nodes":[{"hostname":"b","stopped":false}]})"),
       {"stop_agents: 0/1 agents stopped", "  b: no reason given"}, Tone::bad},
      {"setup_nfs",
       Json::parse(R"({"success":true,"server_ip":"10.0.0.1","clients":[{"hostname":"10.0.0.2","mounted":true}]})"),
       {"setup_nfs: 1/1 clients mounted from 10.0.0.1"}, Tone::good},
      // Shared storage may fail honestly: a warning, not a failure.
      {"setup_nfs", Json::parse(R"({"success":false,"server_ip":"10.0.0.1","error":"no NFS server tools"})"),
       {"setup_nfs: failed: no NFS server tools"}, Tone::warn},
      {"start_agents", Json::parse(R"({"success":false,"error":"Bad state: no hosts"})"),
       {"start_agents: failed: Bad state: no hosts"}, Tone::bad},
      {"discover_workers", Json::parse(R"({"success":true,"workers":[{"name":"a"},{"name":"b"}]})"),
       {"discover_workers: 2 workers found"}, Tone::good},
      {"report", Json::parse(R"({"success":true,"source":"local","pdf":"/tmp/r.pdf","markdown":"/tmp/r.md"})"),
       {"report: PDF written to /tmp/r.pdf, its Markdown beside it"}, Tone::good},
      {"report", Json::parse(R"({"success":false,"error":"disk full"})"), {"report: failed: disk full"}, Tone::bad},
      {"rerun_suspects",
       Json::parse(R"({"run":"4c96","hosts":["10.0.0.2","10.0.0.3","10.0.0.1"],"suspects":["gpu-node-02","gpu-node-03"],
                       "partner":"gpu-node-01"})"),
       {"rerun_suspects: gpu-node-02, gpu-node-03 from run 4c96, with gpu-node-01 as partner"}, Tone::plain},
      {"submit_cluster_ips", Json::parse(R"({"session_id":"s1","status":"created"})"), {"submit_cluster_ips: done"},
       Tone::good},
      {"submit_cluster_ips", Json::parse(R"({"success":false,"error":"CloudException: 503"})"),
       {"submit_cluster_ips: failed: CloudException: 503"}, Tone::bad},
  };
  for (const auto& c : cases) {
    const QList<HumanLine> lines = operationLines(QString::fromUtf8(c.operation), c.result);
    std::vector<std::string> texts;
    for (const HumanLine& line : lines) texts.push_back(line.text.toStdString());
    EXPECT_EQ(texts, c.lines) << c.result.dump();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front().tone, c.tone) << c.result.dump();
  }
}

TEST(HumanOutput, EventLinesLeaveOutWhatTheStatusLineShows) {
  const auto line = [](const char* type, const char* status, const char* message, Json data = Json::object()) {
    return liveEventLine(ValidationEvent{QString::fromUtf8(type), QStringLiteral("R3"), std::nullopt,
                                         status ? std::optional(QString::fromUtf8(status)) : std::nullopt,
                                         QString::fromUtf8(message), std::move(data)});
  };
  EXPECT_FALSE(line("test_result", "pass", "stress.gemm on gpu-node-01 PASSED"));
  EXPECT_FALSE(line("gpu_metrics", nullptr, "GPU metrics update"));
  EXPECT_FALSE(line("validation_complete", "fail", "Validation completed with failures (84/84 checks)."));
  const auto failed = line("test_result", "fail", "stress.gemm on gpu-node-02 FAILED", Json{{"error", "slow"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, QStringLiteral("stress.gemm on gpu-node-02 FAILED: slow"));
  EXPECT_EQ(failed->tone, Tone::bad);
  EXPECT_EQ(line("step_result", "fail", "R3 FAILED")->tone, Tone::bad);
  EXPECT_EQ(line("step_result", "pass", "R1 PASSED")->tone, Tone::good);
  EXPECT_EQ(line("bisection", nullptr, "Isolated failing IP: gpu-node-02")->tone, Tone::warn);
  EXPECT_EQ(line("step_start", nullptr, "R1 Cluster Health Check (12 checks)")->tone, Tone::plain);

  EXPECT_EQ(lineBytes(verdictLine(false, QStringLiteral("x")), true), QByteArray("\033[31mFAIL: x\033[0m\n"));
  EXPECT_EQ(lineBytes(verdictLine(true, QStringLiteral("x")), false), QByteArray("PASS: x\n"));
}

}  // namespace
}  // namespace orvane::cli
