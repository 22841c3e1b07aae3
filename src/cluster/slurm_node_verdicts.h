#pragma once

#include "engine/validation_event.h"

#include <QHash>
#include <QStringList>

#include <utility>
#include <vector>

namespace orvane {

// What a validation round says about each node, for the scheduler: which nodes to drain (and
// for which check) and which passed everything.
class SlurmNodeVerdicts {
 public:
  void onEvent(const ValidationEvent& event);

  // Nodes bisection isolated, or that failed a check of a gating or per-node step on their own;
  // (node id, check id) in the order found, each node once.
  const std::vector<std::pair<QString, QString>>& failed() const { return m_failed; }
  // Nodes that took part, failed nothing and saw the round complete; none before the completion.
  QStringList passed() const;
  // The address each node id stood for (from the round's node set).
  QString hostOf(const QString& nodeId) const { return m_hostOfNode.value(nodeId); }
  bool complete() const { return m_complete; }

 private:
  void fail(const QString& nodeId, const QString& checkId);

  std::vector<std::pair<QString, QString>> m_failed;
  QStringList m_activeNodes;
  QHash<QString, QString> m_hostOfNode;
  QHash<QString, QString> m_lastFailedCheck;  // by step
  QStringList m_withFailures;
  bool m_complete = false;
};

}  // namespace orvane
