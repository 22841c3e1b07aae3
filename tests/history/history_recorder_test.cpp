#include "history/history_database.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"

#include "engine/check_record.h"
#include "engine/reverse_plan.h"
#include "engine/validation_event.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

namespace orvane {
namespace {

class HistoryRecording : public ::testing::Test {
 protected:
  std::unique_ptr<HistoryDatabase> open() {
    auto opened = HistoryDatabase::open(m_dir.filePath(QStringLiteral("history.sqlite")));
    if (auto* error = std::get_if<QString>(&opened)) {
      ADD_FAILURE() << error->toStdString();
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened));
  }
  std::unique_ptr<HistoryRecorder> recorder(const QString& id, HistoryRecorder::Limits limits = {}) {
    return std::make_unique<HistoryRecorder>(open(), id, QStringLiteral("validate"), limits);
  }

  QTemporaryDir m_dir;
};

ValidationEvent check(const QString& step, const QString& test, const QString& node, Json agentData,
                      RunProgress progress) {
  return events::checkResult(step, makeCheckRecord(test, node, std::move(agentData)), Json::object(), progress);
}

// One round of two nodes with a failing check, a bisection and a report: everything comes back.
TEST_F(HistoryRecording, ARoundIsKeptWithItsNodesChecksIssuesAndReports) {
  const ReverseStep& r1 = reversePlan().front();
  const Json inventory{{"gpu-node-01", {{"gpus", Json::array({{{"name", "H100"}, {"memory_mb", 81920}, {"driver", "550"}},
                                                               {{"name", "H100"}, {"memory_mb", 81920}, {"driver", "550"}}})}}},
                       {"gpu-node-02", {{"error", "collection failed"}}}};
  const Json issues = Json::array({{{"test_id", "health.gpu"}, {"node", "gpu-node-02"}, {"error", "ECC errors"}}});
  {
    auto rec = recorder(QStringLiteral("0f1e2d3c-run"));
    rec->beginRound(2);
    rec->onEvent(events::nodeSet({"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}, {"gpu-node-01", "gpu-node-02"}));
    rec->onEvent(events::stepStart(r1, 2, {0, 2}));
    rec->onEvent(check(r1.id, "health.gpu", "gpu-node-01",
                       {{"status", "PASSED"}, {"metrics", {{"tflops", 98.5}}}, {"duration_seconds", 1.25}}, {1, 2}));
    rec->onEvent(check(r1.id, "health.gpu", "gpu-node-02", {{"status", "FAILED"}, {"error_message", "ECC errors"}},
                       {2, 2}));
    rec->onEvent(events::gpuMetrics(Json{{"tdp_watts", 700.0}}));
    rec->onEvent(events::stepResult(r1, false, Json::object(), {2, 2}, 2, 2));
    rec->onEvent(events::bisectionIsolated(r1.id, QStringLiteral("gpu-node-02")));
    rec->onEvent(events::completedWithFailures(Json::object(), {2, 2}, issues, inventory));
    rec->setSuggestions(Json::array({{{"issue", "ISS-health.gpu-gpu-node-02"}, {"text", "Check the cooling"}}}));
    rec->finish(std::nullopt);
    // The desktop fetches suggestions and saves reports after the run; a late event is ignored.
    rec->setSuggestions(Json::array({{{"issue", "ISS-health.gpu-gpu-node-02"}, {"text", "Reseat the GPU"}}}));
    rec->addReport(QStringLiteral("/reports/r.pdf"), QStringLiteral("pdf"));
    rec->onEvent(check(r1.id, "health.gpu", "gpu-node-01", {{"status", "PASSED"}}, {3, 2}));
  }
  auto db = open();
  const auto record = HistoryReader(db->db()).campaign(QStringLiteral("0f1e2d3c-run"));
  ASSERT_TRUE(record);
  const CampaignSummary& s = record->summary;
  EXPECT_EQ(s.verdict, QStringLiteral("fail"));
  EXPECT_EQ(s.source, QStringLiteral("validate"));
  EXPECT_TRUE(s.endedAt);
  EXPECT_EQ(s.nodes, 2);
  EXPECT_EQ(s.completedChecks, 2);
  EXPECT_EQ(s.totalChecks, 2);
  EXPECT_EQ(s.reportPath, QStringLiteral("/reports/r.pdf"));

  ASSERT_EQ(record->nodes.size(), 2);
  EXPECT_EQ(record->nodes[0].address, QStringLiteral("10.0.0.1"));
  EXPECT_EQ(record->nodes[0].nodeId, QStringLiteral("gpu-node-01"));
  EXPECT_EQ(record->nodes[0].gpuSummary,
            (Json{{"gpu_count", 2}, {"models", {"H100"}}, {"memory_gb", 160.0}, {"drivers", {"550"}}}));
  EXPECT_EQ(record->nodes[1].gpuSummary, (Json{{"error", "collection failed"}}));

  ASSERT_EQ(record->rounds.size(), 1);
  EXPECT_EQ(record->rounds[0].round, 2);
  EXPECT_EQ(record->rounds[0].verdict, QStringLiteral("fail"));
  ASSERT_EQ(record->steps.size(), 1);
  EXPECT_EQ(record->steps[0].stepId, r1.id);
  EXPECT_EQ(record->steps[0].status, QStringLiteral("fail"));
  EXPECT_EQ(record->steps[0].plannedChecks, 2);

  ASSERT_EQ(record->checks.size(), 2);
  const CheckRecord& passed = record->checks[0];
  EXPECT_EQ(passed.node, QStringLiteral("gpu-node-01"));
  EXPECT_EQ(passed.testId, QStringLiteral("health.gpu"));
  EXPECT_EQ(passed.status, QStringLiteral("PASSED"));
  EXPECT_EQ(passed.metrics, (Json{{"tflops", 98.5}}));
  EXPECT_FALSE(passed.error);
  const CheckRecord& failed = record->checks[1];
  EXPECT_EQ(failed.status, QStringLiteral("FAILED"));
  EXPECT_EQ(failed.error, QStringLiteral("ECC errors"));
  EXPECT_EQ(failed.round, 2);

  ASSERT_EQ(record->bisections.size(), 1);
  EXPECT_EQ(record->bisections[0].isolatedNode, QStringLiteral("gpu-node-02"));
  ASSERT_EQ(record->issues.size(), 1);
  EXPECT_EQ(record->issues[0].node, QStringLiteral("gpu-node-02"));
  EXPECT_EQ(record->issues[0].error, QStringLiteral("ECC errors"));
  ASSERT_EQ(record->suggestions.size(), 1);
  EXPECT_EQ(record->suggestions[0]["text"], "Reseat the GPU");
  ASSERT_EQ(record->reports.size(), 1);
  EXPECT_EQ(record->reports[0].kind, QStringLiteral("pdf"));
}

// A run without a completion event is "incomplete" with why it ended; one whose recorder is
// dropped without finishing keeps its rows and stays "incomplete" without an end time.
TEST_F(HistoryRecording, ARunWithoutCompletionIsIncomplete) {
  const ReverseStep& r1 = reversePlan().front();
  {
    auto stopped = recorder(QStringLiteral("stopped"));
    stopped->onEvent(events::stepStart(r1, 1, {0, 1}));
    stopped->finish(QStringLiteral("stopped by SIGINT"));
    auto dropped = recorder(QStringLiteral("dropped"));
    dropped->onEvent(check(r1.id, "health.gpu", "gpu-node-01", {{"status", "PASSED"}}, {1, 4}));
  }
  auto db = open();
  const HistoryReader reader(db->db());
  const auto stopped = reader.campaign(QStringLiteral("stopped"));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->summary.verdict, QStringLiteral("incomplete"));
  EXPECT_EQ(stopped->summary.endReason, QStringLiteral("stopped by SIGINT"));
  EXPECT_TRUE(stopped->summary.endedAt);
  ASSERT_EQ(stopped->rounds.size(), 1);
  EXPECT_EQ(stopped->rounds[0].verdict, QStringLiteral("incomplete"));
  const auto dropped = reader.campaign(QStringLiteral("dropped"));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->summary.verdict, QStringLiteral("incomplete"));
  EXPECT_FALSE(dropped->summary.endedAt);
  EXPECT_EQ(dropped->checks.size(), 1);
  EXPECT_EQ(dropped->summary.completedChecks, 1);
  EXPECT_EQ(dropped->summary.totalChecks, 4);
}

// A batch reaches the file whole once it is full, or once it has waited its interval.
TEST_F(HistoryRecording, BatchesAreWrittenWholeWhenFullOrAfterTheirInterval) {
  const auto countChecks = [this] {
    auto db = open();
    QSqlQuery q(db->db());
    q.exec(QStringLiteral("SELECT COUNT(*) FROM checks"));
    return q.next() ? q.value(0).toInt() : -1;
  };
  auto rec = recorder(QStringLiteral("batched"), {3, Millis(200)});
  const auto result = [](int n) {
    return check(QStringLiteral("R1"), "health.gpu", QStringLiteral("n%1").arg(n), {{"status", "PASSED"}}, {n, 9});
  };
  rec->onEvent(result(1));
  rec->onEvent(result(2));
  EXPECT_EQ(countChecks(), 0);
  rec->onEvent(result(3));
  EXPECT_EQ(countChecks(), 3);
  rec->onEvent(result(4));
  EXPECT_EQ(countChecks(), 3);
  for (int i = 0; i < 50 && countChecks() < 4; ++i) {
    QThread::msleep(20);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(countChecks(), 4);
}

// Running the same round of a session again replaces it; a new round adds to the campaign.
TEST_F(HistoryRecording, RoundsOfOneSessionShareTheirCampaign) {
  const auto runRound = [this](int round, bool pass) {
    auto rec = recorder(QStringLiteral("session"));
    rec->beginRound(round);
    rec->onEvent(check(QStringLiteral("R1"), "health.gpu", "gpu-node-01",
                       {{"status", pass ? "PASSED" : "FAILED"}}, {1, 1}));
    rec->onEvent(pass ? events::allPassed(Json::object(), {1, 1}, Json::object())
                      : events::completedWithFailures(Json::object(), {1, 1}, Json::array(), Json::object()));
    rec->finish(std::nullopt);
  };
  runRound(1, false);
  runRound(1, false);
  runRound(2, true);
  auto db = open();
  const auto record = HistoryReader(db->db()).campaign(QStringLiteral("session"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary.verdict, QStringLiteral("pass"));
  ASSERT_EQ(record->rounds.size(), 2);
  EXPECT_EQ(record->rounds[0].verdict, QStringLiteral("fail"));
  EXPECT_EQ(record->rounds[1].verdict, QStringLiteral("pass"));
  EXPECT_EQ(record->checks.size(), 2);
}

TEST_F(HistoryRecording, CampaignsListNewestFirstAndRunIdsResolve) {
  for (const char* id : {"abc-1", "abd-2", "xyz-3"}) {
    recorder(QString::fromLatin1(id))->finish(std::nullopt);
    QThread::msleep(5);  // distinct start times
  }
  auto db = open();
  const HistoryReader reader(db->db());
  const auto all = reader.campaigns();
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0].id, QStringLiteral("xyz-3"));
  EXPECT_EQ(all[2].id, QStringLiteral("abc-1"));
  EXPECT_EQ(reader.campaigns(2).size(), 2);

  struct Case {
    const char* run;
    const char* id;  // nullptr: refused
    const char* error;
  };
  for (const Case& c : {Case{"latest", "xyz-3", ""}, Case{"previous", "abd-2", ""}, Case{"abc", "abc-1", ""},
                        Case{"abd-2", "abd-2", ""}, Case{"ab", nullptr, "more than one run"},
                        Case{"AB", nullptr, "no run id starts with"}, Case{"a%", nullptr, "no run id starts with"},
                        Case{"", nullptr, "empty"}}) {
    const auto resolved = reader.resolveRun(QString::fromLatin1(c.run));
    if (c.id) {
      EXPECT_EQ(resolved.id, QString::fromLatin1(c.id)) << c.run;
    } else {
      EXPECT_FALSE(resolved.id) << c.run;
      EXPECT_TRUE(resolved.error.contains(QLatin1String(c.error))) << c.run << ": " << resolved.error.toStdString();
    }
  }
  EXPECT_FALSE(reader.campaign(QStringLiteral("missing")));
}

}  // namespace
}  // namespace orvane
