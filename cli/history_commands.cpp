#include "history_commands.h"

#include "console.h"
#include "history/history_baselines.h"
#include "history/history_database.h"
#include "history/baseline_section.h"
#include "history/history_location.h"
#include "history/history_reader.h"
#include "history/run_comparison.h"
#include "history_text.h"
#include "ssh_options.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <memory>
#include <variant>

namespace orvane::cli {

namespace {

const QString kJson = QStringLiteral("json");

// The history file for reading. A missing file is an empty history (null), and reading never
// creates one; an unusable file is an error line and kHistoryUnreadable.
std::variant<std::unique_ptr<HistoryDatabase>, int> openForReading(const QString& command) {
  const QString path = historyFilePath();
  if (!QFileInfo::exists(path)) return std::unique_ptr<HistoryDatabase>();
  auto opened = HistoryDatabase::open(path);
  if (auto* error = std::get_if<QString>(&opened)) {
    writeErr(QStringLiteral("orvane-cli %1: cannot read the run history: %2").arg(command, *error));
    return kHistoryUnreadable;
  }
  return std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened));
}

// The id RUN stands for, or the exit status after saying why there is none.
std::variant<QString, int> resolve(const QString& command, HistoryDatabase* db, const QString& run) {
  if (!db) {
    writeErr(QStringLiteral("orvane-cli %1: no run history at %2").arg(command, historyFilePath()));
    return kUnknownRun;
  }
  const HistoryReader::Resolved resolved = HistoryReader(db->db()).resolveRun(run);
  if (resolved.id) return *resolved.id;
  writeErr(QStringLiteral("orvane-cli %1: %2").arg(command, resolved.error));
  return resolved.ambiguous ? kAmbiguousRun : kUnknownRun;
}

int usage(const QString& command, const QString& text) {
  writeErr(QStringLiteral("orvane-cli %1: %2").arg(command, text));
  return 2;
}

QString padded(const QString& text, int width) { return text.leftJustified(width); }

QByteArray line(const QString& text) { return text.toUtf8() + '\n'; }

void printShow(const CampaignRecord& run) {
  const CampaignSummary& s = run.summary;
  QString out;
  out += QStringLiteral("Run %1 (%2)\n").arg(s.id, s.source);
  out += QStringLiteral("Started  %1 UTC").arg(shortTime(s.startedAt));
  out += s.endedAt ? QStringLiteral(", ended %1 UTC\n").arg(shortTime(*s.endedAt)) : QStringLiteral(", never ended\n");
  out += QStringLiteral("Verdict  %1, %2/%3 checks").arg(s.verdict).arg(s.completedChecks).arg(s.totalChecks);
  out += s.endReason ? QStringLiteral(" (%1)\n").arg(*s.endReason) : QStringLiteral("\n");
  out += QStringLiteral("Nodes    %1\n").arg(s.nodes);
  for (const NodeRecord& node : run.nodes) {
    QString gpus;
    if (node.gpuSummary.is_object() && node.gpuSummary.contains("gpu_count"))
      gpus = QStringLiteral(", %1 GPU(s)").arg(node.gpuSummary.value("gpu_count", 0));
    out += QStringLiteral("  %1 %2%3\n").arg(padded(node.nodeId, 14), node.address, gpus);
  }
  out += QStringLiteral("Steps\n");
  for (const StepRecord& step : run.steps) {
    QString checks;
    if (step.completedChecks && step.plannedChecks)
      checks = QStringLiteral(" (%1/%2 checks)").arg(*step.completedChecks).arg(*step.plannedChecks);
    out += QStringLiteral("  %1 %2 %3 %4%5\n")
               .arg(QStringLiteral("r%1").arg(step.round), padded(step.stepId, 32), padded(step.status, 7), step.message,
                    checks);
  }
  QStringList failed;
  for (const CheckRecord& check : run.checks)
    if (check.status != QLatin1String("PASSED") && check.status != QLatin1String("SKIPPED"))
      failed << QStringLiteral("  %1 %2 %3 %4")
                    .arg(padded(check.node, 14), padded(check.testId, 32), padded(check.status, 7),
                         check.error.value_or(QString()).simplified());
  out += QStringLiteral("Failed checks: %1\n").arg(failed.isEmpty() ? QStringLiteral("none") : QString::number(failed.size()));
  for (const QString& f : failed) out += f + u'\n';
  if (!run.bisections.isEmpty()) out += QStringLiteral("Bisection\n");
  for (const BisectionRecord& b : run.bisections) out += QStringLiteral("  %1 %2\n").arg(padded(b.stepId, 32), b.message);
  out += QStringLiteral("Issues: %1\n").arg(run.issues.isEmpty() ? QStringLiteral("none") : QString::number(run.issues.size()));
  for (const IssueRecord& issue : run.issues)
    out += QStringLiteral("  %1 %2 %3\n").arg(padded(issue.node, 14), padded(issue.testId, 32), issue.error.simplified());
  for (const ReportRecord& report : run.reports) out += QStringLiteral("Report   %1 %2\n").arg(report.kind, report.path);
  writeOut(out.toUtf8());
}

Json showJson(const CampaignRecord& run) {
  const auto text = [](const std::optional<QString>& value) { return value ? Json(*value) : Json(); };
  const auto count = [](const std::optional<int>& value) { return value ? Json(*value) : Json(); };
  Json nodes = Json::array(), steps = Json::array(), failed = Json::array(), issues = Json::array(),
       bisections = Json::array(), reports = Json::array();
  for (const NodeRecord& n : run.nodes)
    nodes.push_back(Json{{"node_id", n.nodeId}, {"address", n.address}, {"gpu_summary", n.gpuSummary}});
  for (const StepRecord& s : run.steps)
    steps.push_back(Json{{"round", s.round},
                         {"step_id", s.stepId},
                         {"status", s.status},
                         {"message", s.message},
                         {"completed_checks", count(s.completedChecks)},
                         {"planned_checks", count(s.plannedChecks)}});
  for (const CheckRecord& c : run.checks)
    if (c.status != QLatin1String("PASSED") && c.status != QLatin1String("SKIPPED"))
      failed.push_back(Json{{"round", c.round},
                            {"step_id", c.stepId},
                            {"node", c.node},
                            {"test_id", c.testId},
                            {"status", c.status},
                            {"error", text(c.error)},
                            {"metrics", c.metrics}});
  for (const IssueRecord& i : run.issues)
    issues.push_back(Json{{"round", i.round}, {"node", i.node}, {"test_id", i.testId}, {"error", i.error}});
  for (const BisectionRecord& b : run.bisections)
    bisections.push_back(
        Json{{"round", b.round}, {"step_id", b.stepId}, {"message", b.message}, {"isolated_node", text(b.isolatedNode)}});
  for (const ReportRecord& r : run.reports)
    reports.push_back(Json{{"kind", r.kind}, {"path", r.path}, {"written_at", r.writtenAt}});
  Json out = summaryJson(run.summary);
  out["node_list"] = std::move(nodes);
  out["steps"] = std::move(steps);
  out["failed_checks"] = std::move(failed);
  out["issues"] = std::move(issues);
  out["bisections"] = std::move(bisections);
  out["reports"] = std::move(reports);
  return out;
}

void printComparison(const RunComparison& c) {
  QString out = QStringLiteral("Run %1 against run %2 (metrics beyond %3 %)\n")
                    .arg(c.afterId, c.beforeId, QString::number(c.thresholdPercent, 'g', 4));
  if (c.identical()) out += QStringLiteral("No differences.\n");
  for (const QString& node : c.nodesAdded) out += QStringLiteral("Node added    %1\n").arg(node);
  for (const QString& node : c.nodesMissing) out += QStringLiteral("Node missing  %1\n").arg(node);
  if (!c.multiNodeMetricsCompared)
    out += QStringLiteral("Multi-node checks' metrics not compared: the runs ran on different node sets\n");
  if (!c.statusChanges.isEmpty()) out += QStringLiteral("Status changes\n");
  for (const StatusChange& s : c.statusChanges)
    out += QStringLiteral("  %1 %2 %3%4\n")
               .arg(padded(s.node, 14), padded(s.testId, 32), statusChangeText(s),
                    s.regression() ? QStringLiteral("  (regression)") : QString());
  if (!c.metricChanges.isEmpty()) out += QStringLiteral("Metric changes\n");
  for (const MetricChange& m : c.metricChanges) {
    QString judgement = judgementName(m.judgement);
    if (m.direction != MetricDirection::unknown)
      judgement += QStringLiteral(" (%1 is better)").arg(directionName(m.direction));
    out += QStringLiteral("  %1 %2 %3 %4  %5\n")
               .arg(padded(m.node, 14), padded(m.testId, 32), padded(m.metric, 24), metricChangeText(m), judgement);
  }
  writeOut(out.toUtf8());
}

}  // namespace

std::variant<CampaignRecord, int> readRecordedRun(const QString& command, const QString& run) {
  auto opened = openForReading(command);
  if (auto* exit = std::get_if<int>(&opened)) return *exit;
  const auto& db = std::get<std::unique_ptr<HistoryDatabase>>(opened);
  const auto id = resolve(command, db.get(), run);
  if (auto* exit = std::get_if<int>(&id)) return *exit;
  auto record = HistoryReader(db->db()).campaign(std::get<QString>(id));
  if (!record) {
    writeErr(QStringLiteral("orvane-cli %1: run %2 went away while reading it").arg(command, std::get<QString>(id)));
    return kUnknownRun;
  }
  return std::move(*record);
}

int runHistoryCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("orvane-cli history: the recorded runs, newest first."));
  parser.addOption({kJson, QStringLiteral("One JSON object per run and line.")});
  parser.addOption({QStringLiteral("limit"), QStringLiteral("Show at most N runs."), QStringLiteral("N")});
  parser.addHelpOption();
  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  if (!parser.positionalArguments().isEmpty())
    return usage(QStringLiteral("history"), QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
  int limit = 0;
  if (parser.isSet(QStringLiteral("limit"))) {
    bool ok = false;
    limit = parser.value(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit < 1) return usage(QStringLiteral("history"), QStringLiteral("--limit needs a whole number from 1"));
  }
  auto opened = openForReading(QStringLiteral("history"));
  if (auto* exit = std::get_if<int>(&opened)) return *exit;
  const auto& db = std::get<std::unique_ptr<HistoryDatabase>>(opened);
  const QList<CampaignSummary> runs = db ? HistoryReader(db->db()).campaigns(limit) : QList<CampaignSummary>();
  if (parser.isSet(kJson)) {
    QByteArray out;
    for (const CampaignSummary& run : runs) out += toBytes(summaryJson(run)) + '\n';
    writeOut(out);
    return 0;
  }
  if (runs.isEmpty()) {
    writeOut(line(QStringLiteral("No runs recorded in %1").arg(historyFilePath())));
    return 0;
  }
  QString out = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                    .arg(padded(QStringLiteral("ID"), 36), padded(QStringLiteral("STARTED (UTC)"), 19),
                         padded(QStringLiteral("NODES"), 5), padded(QStringLiteral("VERDICT"), 10),
                         padded(QStringLiteral("CHECKS"), 9), QStringLiteral("REPORT"));
  for (const CampaignSummary& run : runs)
    out += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
               .arg(padded(run.id, 36), padded(shortTime(run.startedAt), 19), padded(QString::number(run.nodes), 5),
                    padded(run.verdict, 10),
                    padded(QStringLiteral("%1/%2").arg(run.completedChecks).arg(run.totalChecks), 9),
                    run.reportPath.value_or(QStringLiteral("-")));
  writeOut(out.toUtf8());
  return 0;
}

int runShowCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("orvane-cli show RUN: one run's steps, failed checks and issues. RUN is a run id, a unique "
                     "prefix of one, latest or previous."));
  parser.addOption({kJson, QStringLiteral("The run as one JSON object.")});
  parser.addPositionalArgument(QStringLiteral("RUN"), QStringLiteral("The run."));
  parser.addHelpOption();
  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  if (parser.positionalArguments().size() != 1) return usage(QStringLiteral("show"), QStringLiteral("give one RUN"));
  const auto run = readRecordedRun(QStringLiteral("show"), parser.positionalArguments().first());
  if (auto* exit = std::get_if<int>(&run)) return *exit;
  if (parser.isSet(kJson))
    writeOut(toBytes(showJson(std::get<CampaignRecord>(run))) + '\n');
  else
    printShow(std::get<CampaignRecord>(run));
  return 0;
}

int runCompareCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "orvane-cli compare RUN_A RUN_B: what changed from RUN_A to RUN_B per node and check: status changes, metric "
      "deltas beyond the threshold, nodes added or missing."));
  parser.addOption({kJson, QStringLiteral("The comparison as one JSON object.")});
  parser.addOption({QStringLiteral("threshold"), QStringLiteral("Smallest metric change reported, in percent."),
                    QStringLiteral("PCT"), QStringLiteral("5")});
  parser.addPositionalArgument(QStringLiteral("RUN_A"), QStringLiteral("The earlier run."));
  parser.addPositionalArgument(QStringLiteral("RUN_B"), QStringLiteral("The later run."));
  parser.addHelpOption();
  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  if (parser.positionalArguments().size() != 2) return usage(QStringLiteral("compare"), QStringLiteral("give RUN_A and RUN_B"));
  bool ok = false;
  const double threshold = parser.value(QStringLiteral("threshold")).toDouble(&ok);
  if (!ok || !(threshold >= 0) || threshold > 1e6)
    return usage(QStringLiteral("compare"), QStringLiteral("--threshold needs a percentage of 0 or more"));
  std::optional<CampaignRecord> runs[2];
  for (int i = 0; i < 2; ++i) {
    auto run = readRecordedRun(QStringLiteral("compare"), parser.positionalArguments()[i]);
    if (auto* exit = std::get_if<int>(&run)) return *exit;
    runs[i] = std::move(std::get<CampaignRecord>(run));
  }
  const RunComparison comparison = compareRuns(*runs[0], *runs[1], threshold);
  if (parser.isSet(kJson))
    writeOut(toBytes(comparisonJson(comparison)) + '\n');
  else
    printComparison(comparison);
  return 0;
}

int runBaselineCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "orvane-cli baseline set RUN | baseline show [RUN]: the run later reports of the same nodes are compared with. "
      "The first passed run of a node set is its baseline until one is set."));
  parser.addOption({kJson, QStringLiteral("The baseline as one JSON object.")});
  parser.addPositionalArgument(QStringLiteral("ACTION"), QStringLiteral("set or show"));
  parser.addPositionalArgument(QStringLiteral("RUN"), QStringLiteral("The run (show: latest by default)."));
  parser.addHelpOption();
  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  const QStringList args = parser.positionalArguments();
  const QString action = args.value(0);
  if (!((action == QLatin1String("set") && args.size() == 2) || (action == QLatin1String("show") && args.size() <= 2)))
    return usage(QStringLiteral("baseline"), QStringLiteral("give set RUN or show [RUN]"));
  auto opened = openForReading(QStringLiteral("baseline"));
  if (auto* exit = std::get_if<int>(&opened)) return *exit;
  const auto& db = std::get<std::unique_ptr<HistoryDatabase>>(opened);
  const auto id = resolve(QStringLiteral("baseline"), db.get(), args.value(1, QStringLiteral("latest")));
  if (auto* exit = std::get_if<int>(&id)) return *exit;
  HistoryBaselines baselines(db->db());
  if (action == QLatin1String("set")) {
    if (const auto refused = baselines.set(std::get<QString>(id))) {
      writeErr(QStringLiteral("orvane-cli baseline: ") + *refused);
      return 1;
    }
  }
  const auto run = HistoryReader(db->db()).campaign(std::get<QString>(id));
  const QString nodeSet = run ? HistoryBaselines::nodeSetOf(run->nodes) : QString();
  const auto baseline = baselines.baselineOf(nodeSet);
  if (parser.isSet(kJson)) {
    writeOut(toBytes(Json{{"node_set", nodeSet},
                          {"baseline", baseline ? Json(baseline->campaignId) : Json()},
                          {"set_by_hand", baseline && baseline->setByHand}}) +
             '\n');
  } else if (baseline) {
    writeOut(line(QStringLiteral("Baseline of %1: run %2 (%3)")
                      .arg(nodeSet, baseline->campaignId,
                           baseline->setByHand ? QStringLiteral("set by hand")
                                               : QStringLiteral("the first passed run of these nodes"))));
  } else {
    writeOut(line(QStringLiteral("No baseline for %1 yet: no run of these nodes has passed")
                      .arg(nodeSet.isEmpty() ? QStringLiteral("a run without nodes") : nodeSet)));
  }
  return 0;
}

}  // namespace orvane::cli
