#include "cluster/slurm_node_verdicts.h"

#include "engine/reverse_plan.h"

namespace orvane {

namespace {

std::optional<StepMode> modeOf(const QString& stepId) {
  for (const ReverseStep& step : reversePlan())
    if (step.id == stepId) return step.mode;
  return std::nullopt;
}

QString text(const Json& data, const char* key) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? toQ(it->get<std::string>()) : QString();
}

}  // namespace

void SlurmNodeVerdicts::fail(const QString& nodeId, const QString& checkId) {
  if (nodeId.isEmpty() || nodeId == QLatin1String("unknown")) return;
  if (std::none_of(m_failed.begin(), m_failed.end(), [&](const auto& f) { return f.first == nodeId; }))
    m_failed.emplace_back(nodeId, checkId);
}

void SlurmNodeVerdicts::onEvent(const ValidationEvent& event) {
  const QString stepId = event.stepId.value_or(QString());
  if (stepId == QLatin1String("preflight.nodes")) {
    const Json& ids = event.data.value("active_node_ids", Json::array());
    const Json& hosts = event.data.value("active_hosts", Json::array());
    m_activeNodes.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
      const QString id = ids[i].is_string() ? toQ(ids[i].get<std::string>()) : QString();
      m_activeNodes << id;
      if (i < hosts.size() && hosts[i].is_string()) m_hostOfNode.insert(id, toQ(hosts[i].get<std::string>()));
    }
  } else if (event.type == QLatin1String("test_result") && event.status == QLatin1String("fail")) {
    const QString node = text(event.data, "node");
    const QString check = event.testId.value_or(text(event.data, "test_id"));
    if (!m_withFailures.contains(node)) m_withFailures << node;
    m_lastFailedCheck.insert(stepId, check);
    const auto mode = modeOf(stepId);
    // A multi-node check names one node for the whole job: only bisection may blame a node.
    if (mode && (*mode == StepMode::gating || *mode == StepMode::perNode) && !isMultiNodeCheck(check)) fail(node, check);
  } else if (event.type == QLatin1String("bisection")) {
    const QString isolated = text(event.data, "isolated_node");
    if (!isolated.isEmpty()) fail(isolated, m_lastFailedCheck.value(stepId, stepId));
  } else if (event.type == QLatin1String("validation_complete")) {
    m_complete = true;
  }
}

QStringList SlurmNodeVerdicts::passed() const {
  if (!m_complete) return {};
  QStringList nodes;
  for (const QString& node : m_activeNodes) {
    const bool failedHere = m_withFailures.contains(node) ||
                            std::any_of(m_failed.begin(), m_failed.end(), [&](const auto& f) { return f.first == node; });
    if (!failedHere) nodes << node;
  }
  return nodes;
}

}  // namespace orvane
