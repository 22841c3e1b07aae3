#include "history_text.h"


namespace orvane::cli {

namespace {

Json optionalNumber(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

}  // namespace

Json summaryJson(const CampaignSummary& s) {
  const auto text = [](const std::optional<QString>& value) { return value ? Json(*value) : Json(); };
  return Json{{"id", s.id},
              {"source", s.source},
              {"started_at", s.startedAt},
              {"ended_at", text(s.endedAt)},
              {"nodes", s.nodes},
              {"verdict", s.verdict},
              {"end_reason", text(s.endReason)},
              {"completed_checks", s.completedChecks},
              {"total_checks", s.totalChecks},
              {"report", text(s.reportPath)}};
}

Json comparisonJson(const RunComparison& c) {
  Json statuses = Json::array();
  for (const StatusChange& s : c.statusChanges)
    statuses.push_back(Json{{"node", s.node},
                            {"test_id", s.testId},
                            {"before", s.before.isEmpty() ? Json() : Json(s.before)},
                            {"after", s.after.isEmpty() ? Json() : Json(s.after)},
                            {"regression", s.regression()}});
  Json metrics = Json::array();
  for (const MetricChange& m : c.metricChanges)
    metrics.push_back(Json{{"node", m.node},
                           {"test_id", m.testId},
                           {"metric", m.metric},
                           {"before", optionalNumber(m.before)},
                           {"after", optionalNumber(m.after)},
                           {"percent", optionalNumber(m.percent)},
                           {"direction", directionName(m.direction)},
                           {"judgement", judgementName(m.judgement)}});
  return Json{{"before", c.beforeId},
              {"after", c.afterId},
              {"threshold_percent", c.thresholdPercent},
              {"nodes_added", toJson(c.nodesAdded)},
              {"nodes_missing", toJson(c.nodesMissing)},
              {"multi_node_metrics_compared", c.multiNodeMetricsCompared},
              {"status_changes", std::move(statuses)},
              {"metric_changes", std::move(metrics)}};
}

}  // namespace orvane::cli
