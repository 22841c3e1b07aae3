#pragma once

#include "history/history_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Which way a metric is better, from its name: "bus_bandwidth_gbps" is better higher,
// "temperature_c" lower; a name with neither kind of word is unknown.
enum class MetricDirection { higherIsBetter, lowerIsBetter, unknown };
MetricDirection metricDirection(const QString& metric);
QString directionName(MetricDirection direction);  // "higher", "lower", "unknown"

struct MetricChange {
  QString node;
  QString testId;
  QString metric;
  std::optional<double> before;  // absent: the metric is new
  std::optional<double> after;   // absent: the metric is gone
  // Relative to |before|; absent when before is 0 or either side is missing.
  std::optional<double> percent;
  MetricDirection direction = MetricDirection::unknown;
  enum class Judgement { better, worse, changed };
  // `changed` for an unknown direction or a missing side: no judgement is made.
  Judgement judgement = Judgement::changed;
};
QString judgementName(MetricChange::Judgement judgement);  // "better", "worse", "changed"

// One metric of one check between two runs: a change when its relative delta is beyond
// `thresholdPercent` (strictly), when it moves off a zero baseline, or when one side lacks it.
std::optional<MetricChange> compareMetric(const QString& metric, std::optional<double> before,
                                          std::optional<double> after, double thresholdPercent);

struct StatusChange {
  QString node;
  QString testId;
  QString before;  // empty: the check did not run on that node in that run
  QString after;
  // From passing (PASSED, SKIPPED) to anything else, or the check gone.
  bool regression() const;
};

// Run `after` measured against run `before`, per node and check, on each run's final result
// of every check (the last one recorded). Nodes are matched by address when every node of
// both runs has a distinct one, else by node id.
struct RunComparison {
  QString beforeId;
  QString afterId;
  double thresholdPercent = 5;
  QStringList nodesAdded;    // in `after` only
  QStringList nodesMissing;  // in `before` only
  QList<StatusChange> statusChanges;
  QList<MetricChange> metricChanges;
  // False when the runs' node sets differ: a multi-node job's figures then come from a
  // different number of nodes and say nothing about a change.
  bool multiNodeMetricsCompared = true;

  bool identical() const { return nodesAdded.isEmpty() && nodesMissing.isEmpty() && statusChanges.isEmpty() && metricChanges.isEmpty(); }
};

RunComparison compareRuns(const CampaignRecord& before, const CampaignRecord& after, double thresholdPercent);

}  // namespace orvane
