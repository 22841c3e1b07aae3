#include "engine/check_record.h"

namespace orvane {

namespace {

// A member as text: texts as they are, other non-null values in their JSON form.
QString memberText(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return toQ(it->get_ref<const std::string&>());
  return toQ(it->dump());
}

}  // namespace

Json makeCheckRecord(const QString& testId, const QString& nodeId, Json agentData) {
  return Json{{"test_id", testId}, {"node", nodeId}, {"data", std::move(agentData)}};
}

QString checkStatus(const Json& agentData) {
  const QString status = memberText(agentData, "status");
  return status.isEmpty() ? QStringLiteral("PASSED") : status;
}

bool statusPasses(const QString& agentStatus) {
  return agentStatus == QLatin1String("PASSED") || agentStatus == QLatin1String("SKIPPED");
}

bool checkPassed(const Json& agentData) { return statusPasses(checkStatus(agentData)); }

Json checkMetrics(const Json& agentData) {
  if (agentData.is_object()) {
    auto it = agentData.find("metrics");
    if (it != agentData.end() && it->is_object()) return *it;
  }
  return Json::object();
}

QString checkRawOutput(const Json& agentData) {
  QString out = memberText(agentData, "raw_output");
  return out.isEmpty() ? memberText(agentData, "stdout") : out;
}

QString checkErrorText(const Json& agentData) {
  for (const char* key : {"error_message", "error"}) {
    QString text = memberText(agentData, key);
    if (!text.isEmpty()) return text;
  }
  return memberText(checkMetrics(agentData), "detail");
}

QString recordNode(const Json& record) { return memberText(record, "node"); }
QString recordTestId(const Json& record) { return memberText(record, "test_id"); }

const Json& recordData(const Json& record) {
  static const Json empty = Json::object();
  if (!record.is_object()) return empty;
  auto it = record.find("data");
  return it != record.end() && it->is_object() ? *it : empty;
}

}  // namespace orvane
