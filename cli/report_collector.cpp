#include "report_collector.h"

namespace orvane::cli {

namespace {

std::optional<double> number(const Json& data, const char* key) {
  if (data.is_object() && data.contains(key) && data[key].is_number()) return data[key].get<double>();
  return std::nullopt;
}

std::optional<double> firstNumber(const Json& data, const char* key, const char* fallback) {
  if (auto value = number(data, key)) return value;
  return number(data, fallback);
}

void assign(double& target, std::optional<double> value) {
  if (value) target = *value;
}

ResolutionIssue issueOf(const QString& checkId, const QString& node, std::optional<QString> error) {
  return ResolutionIssue{QStringLiteral("ISS-") + checkId + u'-' + node,
                         QStringLiteral("validation"),
                         error.value_or(checkId + QStringLiteral(" failed on ") + node),
                         {node},
                         std::nullopt};
}

}  // namespace

void ReportCollector::onEvent(const ValidationEvent& event) {
  static const Json empty = Json::object();
  const Json& data = event.data.is_object() ? event.data : empty;
  applyGauges(event.type, data);
  m_steps.onEvent(event);
  if (event.type == QLatin1String("test_result")) recordCheck(event, data);
  if (event.type == QLatin1String("validation_complete")) m_completion = event;
}

void ReportCollector::applyGauges(const QString& type, const Json& data) {
  assign(m_values.fp16Tflops, firstNumber(data, "fp16_tflops", "tflops"));
  assign(m_values.hbmBandwidthGbps, number(data, "hbm_bw_gbps"));
  // Live readings carry the memory in use, not the total.
  if (type != QLatin1String("gpu_metrics")) assign(m_values.memoryTotalGb, number(data, "memory_gb"));
  assign(m_values.interconnectBwGbps, number(data, "interconnect_bw_gbps"));
  assign(m_values.ncclBwGbps, firstNumber(data, "nccl_bw_gbps", "networkBandwidth"));
  assign(m_values.tdpWatts, number(data, "tdp_watts"));
}

void ReportCollector::recordCheck(const ValidationEvent& event, const Json& data) {
  const QString status = textMember(data, "status").value_or(QString());
  const QString checkId = textMember(data, "test_id").value_or(event.testId.value_or(QStringLiteral("unknown-test")));
  const QString node = textMember(data, "node").value_or(QStringLiteral("unknown-node"));
  Json record{{"test_id", checkId},
              {"node", node},
              {"status", status},
              {"metrics", data.contains("metrics") && data["metrics"].is_object() ? data["metrics"] : Json::object()},
              {"raw_output", textMember(data, "raw_output").value_or(QString())}};
  const QString key = checkId + u'\n' + node;
  if (auto it = m_resultSlot.find(key); it != m_resultSlot.end()) m_results[*it].reset();
  m_resultSlot.insert(key, m_results.size());
  m_results.push_back(std::move(record));

  if (status == QLatin1String("FAILED") || status == QLatin1String("ERROR")) {
    ResolutionIssue issue = issueOf(checkId, node, textMember(data, "error"));
    if (auto it = m_liveIssueIndex.find(issue.id); it != m_liveIssueIndex.end()) {
      m_liveIssues[*it] = std::move(issue);
    } else {
      m_liveIssueIndex.insert(issue.id, m_liveIssues.size());
      m_liveIssues.append(std::move(issue));
    }
  }
}

QList<ResolutionIssue> ReportCollector::completionIssues() const {
  const Json& data = m_completion->data;
  if (data.is_object() && data.contains("issues") && data["issues"].is_array()) {
    QList<ResolutionIssue> issues;
    for (const Json& item : data["issues"]) {
      if (!item.is_object()) continue;
      issues.append(issueOf(textMember(item, "test_id").value_or(QStringLiteral("unknown-test")),
                            textMember(item, "node").value_or(QStringLiteral("unknown-node")),
                            textMember(item, "error")));
    }
    return issues;
  }
  // A passing run has no issues; a failure that names none keeps what the run saw fail.
  if (m_completion->status == QLatin1String("pass")) return {};
  return m_liveIssues;
}

ReportInputs ReportCollector::inputs(const QString& sessionLabel) const {
  ReportInputs inputs = m_values;
  inputs.sessionLabel = sessionLabel;
  inputs.issues = m_completion ? completionIssues() : m_liveIssues;
  for (const std::optional<Json>& result : m_results) {
    if (result) inputs.checkResults.append(*result);
  }
  return inputs;
}

}  // namespace orvane::cli
