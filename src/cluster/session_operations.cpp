#include "cluster/session_operations.h"

#include "common/errors.h"
#include "common/fan_out.h"

namespace orvane {

namespace {

constexpr Millis kStopContainersLimit{30000};

}  // namespace

QString stopContainersScript() {
  return QStringLiteral(
      "CONTAINERS=$(docker ps -q --filter 'ancestor=helvo/orvane:nvidia' --filter 'ancestor=helvo/orvane:amd' "
      "2>/dev/null || true)\n"
      "if [ -n \"$CONTAINERS\" ]; then docker stop -t 5 $CONTAINERS 2>/dev/null || true; fi");
}

QCoro::Task<Json> SessionOperations::submitClusterIps(QStringList hosts) {
  if (!m_ctx.sessionId)
    throw StateError(QStringLiteral("No active session. Set a session id before submitting cluster IPs."));
  m_ctx.uploadedHosts = hosts;
  m_ctx.nfsHubHost.reset();
  co_return co_await m_ctx.cloud.createSession(*m_ctx.sessionId, hosts);
}

QCoro::Task<Json> SessionOperations::testNodes() {
  m_ctx.requireHosts();
  SshClient& ssh = m_ctx.ssh;
  const SshSettings settings = m_ctx.sshSettings;
  const std::vector<SshResult> results = co_await fanOutWindow(
      m_ctx.uploadedHosts, settings.fanout,
      [&ssh, settings](const QString& host) { return ssh.testConnection(host, settings); });
  Json nodes = Json::array();
  bool allReachable = true;
  for (int i = 0; i < m_ctx.uploadedHosts.size() && i < int(results.size()); ++i) {
    const SshResult& r = results[size_t(i)];
    Json node{{"hostname", toStd(m_ctx.uploadedHosts[i])}, {"status", r.success ? "reachable" : "unreachable"}};
    if (r.success)
      node["info"] = toStd(r.stdOut);
    else
      node["error"] = toStd(r.error.value_or(QString()));
    allReachable = allReachable && r.success;
    nodes.push_back(std::move(node));
  }
  co_return Json{{"success", allReachable}, {"nodes", std::move(nodes)}};
}

QCoro::Task<StepConfigResponse> SessionOperations::getStepConfig(QString sessionId, QString step) {
  const Json response = co_await m_ctx.cloud.getStepConfig(effectiveSessionId(sessionId), step);
  co_return StepConfigResponse::fromJson(response);
}

QCoro::Task<> SessionOperations::heartbeat(QString sessionId) {
  try {
    co_await m_ctx.cloud.heartbeat(sessionId);
  } catch (...) {
    // A missed heartbeat is harmless; the next one follows in 30 seconds.
  }
}

QCoro::Task<> SessionOperations::cancelSession(QString sessionId) {
  try {
    co_await m_ctx.cloud.cancelSession(sessionId);
  } catch (...) {
    // The session expires on the service when it is not cancelled.
  }
}

QCoro::Task<> SessionOperations::stopContainers() {
  if (m_ctx.uploadedHosts.isEmpty()) co_return;
  SshClient& ssh = m_ctx.ssh;
  const SshSettings settings = m_ctx.sshSettings;
  const QString script = stopContainersScript();
  co_await fanOutWindow(m_ctx.uploadedHosts, settings.fanout, [&ssh, settings, script](const QString& host) {
    return ssh.runCommand(script, host, settings, kStopContainersLimit);
  });
}

QCoro::Task<GenerateReportResponse> SessionOperations::generateReport(QString sessionId) {
  const Json response = co_await m_ctx.cloud.generateReport(effectiveSessionId(sessionId));
  if (!response.is_object()) throw FormatError(QStringLiteral("report response is not an object"));
  if (response.contains("report_id") && !response["report_id"].is_string())
    throw FormatError(QStringLiteral("\"report_id\" is not a text"));
  GenerateReportResponse result;
  if (response.contains("success") && response["success"].is_boolean()) result.success = response["success"].get<bool>();
  if (response.contains("markdown") && response["markdown"].is_string())
    result.markdown = toQ(response["markdown"].get<std::string>());
  co_return result;
}

}  // namespace orvane
