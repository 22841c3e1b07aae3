#pragma once

#include "cluster/cluster_context.h"
#include "cluster/orvane_api.h"

namespace orvane {

// The campaign's session on the cloud and the node-wide chores around it.
class SessionOperations {
 public:
  explicit SessionOperations(ClusterContext& context) : m_ctx(context) {}

  QCoro::Task<Json> submitClusterIps(QStringList hosts);
  QCoro::Task<Json> testNodes();
  QCoro::Task<StepConfigResponse> getStepConfig(QString sessionId, QString step);
  QCoro::Task<> heartbeat(QString sessionId);
  QCoro::Task<> cancelSession(QString sessionId);
  QCoro::Task<> stopContainers();
  QCoro::Task<GenerateReportResponse> generateReport(QString sessionId);

 private:
  QString effectiveSessionId(const QString& argument) const { return m_ctx.sessionId.value_or(argument); }

  ClusterContext& m_ctx;
};

// Stops every running container of the two validation images; fine without Docker.
QString stopContainersScript();

}  // namespace orvane
