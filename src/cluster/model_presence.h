#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace orvane {

struct ClusterContext;

// Whether nodes already hold a model's weights under the shared model directory.
class ModelPresence {
 public:
  explicit ModelPresence(ClusterContext& context) : m_context(context) {}

  // Weights under the model's own directory, or under an alias directory (the canonical
  // name is then linked to it). An unreachable node answers false.
  QCoro::Task<bool> nodeHasModelWeights(QString host, QString modelId);
  QCoro::Task<bool> remoteModelDirHasWeights(QString host, QString directory);
  // True only when every host holds the weights; false for no hosts.
  QCoro::Task<bool> verifyModelWeightsOnTargets(QString modelId, QStringList hosts);

 private:
  ClusterContext& m_context;
};

}  // namespace orvane
