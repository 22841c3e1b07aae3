#include "history/run_comparison.h"

#include "engine/reverse_plan.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <map>

namespace orvane {

namespace {

// Words of a metric name ("bus_bw_avg_gbps" → bus, bw, avg, gbps). Lower-better words win:
// "error_rate" is an error count however it is scaled.
const QSet<QString>& lowerBetterWords() {
  static const QSet<QString> words{"temp",    "temperature", "error",    "errors",  "err",     "latency",
                                   "loss",    "losses",      "retry",    "retries", "retransmits", "drops",
                                   "dropped", "failures",    "xid",      "throttle", "throttled", "violations",
                                   "corrected", "uncorrected", "ecc",    "faults",   "timeouts"};
  return words;
}
const QSet<QString>& higherBetterWords() {
  static const QSet<QString> words{"throughput", "bandwidth", "bw",      "tflops", "gflops",  "flops",
                                   "gbps",       "mbps",      "gbs",     "iops",   "tokens",  "tps",
                                   "samples",    "speed",     "speedup", "ops",    "busbw",   "algbw"};
  return words;
}

std::optional<double> numberOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double number = toQ(value.get<std::string>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(number)) return number;
  }
  return std::nullopt;
}

// The numeric metrics of a check by name; texts, flags and nested values are no metric.
std::map<QString, double> numericMetrics(const Json& metrics) {
  std::map<QString, double> out;
  if (!metrics.is_object()) return out;
  for (const auto& [name, value] : metrics.items())
    if (const auto number = numberOf(value)) out.emplace(toQ(name), *number);
  return out;
}

bool passes(const QString& status) {
  return status == QLatin1String("PASSED") || status == QLatin1String("SKIPPED");
}

// How the nodes of one run are named for matching: by address, or by node id.
struct RunNodes {
  QStringList keys;                  // in the run's order
  QHash<QString, QString> keyOfNode; // node id → key
  QHash<QString, QString> labelOfKey;
};

bool distinctAddresses(const CampaignRecord& run) {
  QSet<QString> seen;
  for (const NodeRecord& node : run.nodes) {
    if (node.address.isEmpty() || seen.contains(node.address)) return false;
    seen.insert(node.address);
  }
  return !run.nodes.isEmpty();
}

RunNodes nodesOf(const CampaignRecord& run, bool byAddress) {
  RunNodes out;
  const auto add = [&](const QString& key, const QString& nodeId, const QString& label) {
    out.keyOfNode.insert(nodeId, key);
    if (out.labelOfKey.contains(key)) return;
    out.keys << key;
    out.labelOfKey.insert(key, label);
  };
  for (const NodeRecord& node : run.nodes) {
    if (byAddress)
      add(node.address, node.nodeId, QStringLiteral("%1 (%2)").arg(node.address, node.nodeId));
    else
      add(node.nodeId, node.nodeId, node.nodeId);
  }
  // A run that ended before its node list knows its nodes from the checks alone.
  for (const CheckRecord& check : run.checks)
    if (!out.keyOfNode.contains(check.node)) add(check.node, check.node, check.node);
  return out;
}

// The last result of every check on every node, by (node key, test id).
std::map<std::pair<QString, QString>, const CheckRecord*> finalResults(const CampaignRecord& run, const RunNodes& nodes) {
  std::map<std::pair<QString, QString>, const CheckRecord*> out;
  for (const CheckRecord& check : run.checks) out[{nodes.keyOfNode.value(check.node, check.node), check.testId}] = &check;
  return out;
}

}  // namespace

MetricDirection metricDirection(const QString& metric) {
  static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
  const QStringList words = metric.toLower().split(separators, Qt::SkipEmptyParts);
  for (const QString& word : words)
    if (lowerBetterWords().contains(word)) return MetricDirection::lowerIsBetter;
  for (const QString& word : words)
    if (higherBetterWords().contains(word)) return MetricDirection::higherIsBetter;
  return MetricDirection::unknown;
}

QString directionName(MetricDirection direction) {
  switch (direction) {
    case MetricDirection::higherIsBetter: return QStringLiteral("higher");
    case MetricDirection::lowerIsBetter: return QStringLiteral("lower");
    case MetricDirection::unknown: break;
  }
  return QStringLiteral("unknown");
}

QString judgementName(MetricChange::Judgement judgement) {
  switch (judgement) {
    case MetricChange::Judgement::better: return QStringLiteral("better");
    case MetricChange::Judgement::worse: return QStringLiteral("worse");
    case MetricChange::Judgement::changed: break;
  }
  return QStringLiteral("changed");
}

std::optional<MetricChange> compareMetric(const QString& metric, std::optional<double> before,
                                          std::optional<double> after, double thresholdPercent) {
  if (!before && !after) return std::nullopt;
  MetricChange change;
  change.metric = metric;
  change.before = before;
  change.after = after;
  change.direction = metricDirection(metric);
  if (!before || !after) return change;
  if (*before == *after) return std::nullopt;
  // Off a zero baseline every move is beyond any percentage.
  if (*before != 0) {
    change.percent = (*after - *before) / std::abs(*before) * 100;
    if (std::abs(*change.percent) <= thresholdPercent) return std::nullopt;
  }
  const bool rose = *after > *before;
  if (change.direction == MetricDirection::higherIsBetter)
    change.judgement = rose ? MetricChange::Judgement::better : MetricChange::Judgement::worse;
  else if (change.direction == MetricDirection::lowerIsBetter)
    change.judgement = rose ? MetricChange::Judgement::worse : MetricChange::Judgement::better;
  return change;
}

bool StatusChange::regression() const { return passes(before) && !passes(after); }

RunComparison compareRuns(const CampaignRecord& before, const CampaignRecord& after, double thresholdPercent) {
  RunComparison out;
  out.beforeId = before.summary.id;
  out.afterId = after.summary.id;
  out.thresholdPercent = thresholdPercent;
  const bool byAddress = distinctAddresses(before) && distinctAddresses(after);
  const RunNodes a = nodesOf(before, byAddress);
  const RunNodes b = nodesOf(after, byAddress);
  for (const QString& key : b.keys)
    if (!a.labelOfKey.contains(key)) out.nodesAdded << b.labelOfKey.value(key);
  for (const QString& key : a.keys)
    if (!b.labelOfKey.contains(key)) out.nodesMissing << a.labelOfKey.value(key);

  out.multiNodeMetricsCompared = out.nodesAdded.isEmpty() && out.nodesMissing.isEmpty();

  const auto resultsA = finalResults(before, a);
  const auto resultsB = finalResults(after, b);
  std::map<std::pair<QString, QString>, std::pair<const CheckRecord*, const CheckRecord*>> both;
  for (const auto& [key, check] : resultsA) both[key].first = check;
  for (const auto& [key, check] : resultsB) both[key].second = check;
  for (const QString& node : b.keys) {
    if (!a.labelOfKey.contains(node)) continue;
    const QString label = b.labelOfKey.value(node);
    for (auto it = both.lower_bound({node, QString()}); it != both.end() && it->first.first == node; ++it) {
      const auto [was, now] = it->second;
      const QString testId = it->first.second;
      const QString statusBefore = was ? was->status : QString();
      const QString statusAfter = now ? now->status : QString();
      if (statusBefore != statusAfter) {
        // The status change says it all; the metrics of a failed check are not comparable.
        out.statusChanges.append({label, testId, statusBefore, statusAfter});
        continue;
      }
      if (!out.multiNodeMetricsCompared && isMultiNodeCheck(testId)) continue;
      const auto metricsA = numericMetrics(was->metrics);
      const auto metricsB = numericMetrics(now->metrics);
      std::map<QString, std::pair<std::optional<double>, std::optional<double>>> values;
      for (const auto& [name, value] : metricsA) values[name].first = value;
      for (const auto& [name, value] : metricsB) values[name].second = value;
      for (const auto& [name, pair] : values) {
        if (auto change = compareMetric(name, pair.first, pair.second, thresholdPercent)) {
          change->node = label;
          change->testId = testId;
          out.metricChanges.append(std::move(*change));
        }
      }
    }
  }
  return out;
}

}  // namespace orvane
