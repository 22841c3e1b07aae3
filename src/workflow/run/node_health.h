#pragma once

#include "workflow/page_data.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvane {

// How a failed round leaves a node.
enum class NodeVerdict {
  healthy,
  faulty,    // bisection isolated it, or it failed on its own
  affected,  // its only failures are ranks aborted by another node's fault
};

struct NodeHealth {
  NodeVerdict verdict = NodeVerdict::healthy;
  // Of an affected node: the isolated node(s) that took its ranks down, when known.
  QStringList causes;
};

// The check an issue is about: its id is "ISS-" + check + "-" + node.
QString issueCheckId(const ResolutionIssue& issue);

// Every node id and host the round knows, to recognise them inside error texts.
struct RunNodes {
  explicit RunNodes(const PageData& page);
  // The known nodes an error names, other than `ownNode` (and its host).
  QStringList namedIn(const QString& error, const QString& ownNode) const;

 private:
  QHash<QString, QString> m_idOfName;  // node id or host → node id
};

// An error that only reports another rank's failure: the multi-node job was aborted, or the
// check did not run because another participant failed (it names that node).
bool isAbortedRankError(const QString& error, const QStringList& namedNodes, const QStringList& isolated);

// Every node with an issue or isolated by bisection; nodes not in the map are healthy.
QHash<QString, NodeHealth> nodeHealth(const PageData& page);

// One issue card in the order the panel lists them.
struct IssueListing {
  qsizetype index = 0;  // into the page's issues
  // Set for an affected node's issue: the isolated node it is listed under.
  std::optional<QString> under;
  bool affected = false;
};

// The page's issues with each affected node's issues moved under the last issue of the
// node that caused them; everything else keeps its order.
QList<IssueListing> groupedIssues(const PageData& page, const QHash<QString, NodeHealth>& health);

// The line under a timeline entry once bisection ran for its plan steps, e.g.
// "Isolated gpu-node-02 (inference.llama2_70b.multi_node)"; empty without findings.
QString bisectionOutcomeText(const QString& timelineStepId, const PageData& page);

}  // namespace orvane
