#pragma once

#include "history/history_records.h"

#include <QStringList>

#include <variant>

namespace orvane {

// The nodes to validate again after a failed run: its suspects and one node that passed.
struct RerunNodes {
  QStringList addresses;  // in the run's node order
  QStringList suspects;   // node ids
  QString partner;        // the node id that passed everything: the peer of multi-node checks
};

// Suspects are the nodes a bisection isolated and the nodes with a failed final result in a
// step that no bisection narrowed down (a bisected step's failures are shared by every node
// in it; its isolated node is the suspect). The partner is the first other node with results:
// it passed every check but those of a step pinned on another node. The reason when the run
// has no suspect or no such partner.
std::variant<RerunNodes, QString> rerunNodes(const CampaignRecord& run);

}  // namespace orvane
