#include "history/rerun_suspects.h"

#include <QHash>
#include <QSet>

#include <map>

namespace orvane {

namespace {

bool passes(const QString& status) {
  return status == QLatin1String("PASSED") || status == QLatin1String("SKIPPED");
}

}  // namespace

std::variant<RerunNodes, QString> rerunNodes(const CampaignRecord& run) {
  QSet<QString> isolatedSteps;  // (round, step) that a bisection narrowed down to a node
  QSet<QString> suspects;
  const auto stepKey = [](int round, const QString& step) { return QString::number(round) + u'/' + step; };
  for (const BisectionRecord& bisection : run.bisections) {
    if (!bisection.isolatedNode || *bisection.isolatedNode == QLatin1String("unknown")) continue;
    isolatedSteps.insert(stepKey(bisection.round, bisection.stepId));
    suspects.insert(*bisection.isolatedNode);
  }
  // The last result of each check on each node decides.
  std::map<std::pair<QString, QString>, const CheckRecord*> finals;
  for (const CheckRecord& check : run.checks) finals[{check.node, check.testId}] = &check;
  QSet<QString> checked;
  for (const auto& [key, check] : finals) {
    checked.insert(check->node);
    if (passes(check->status)) continue;
    if (!isolatedSteps.contains(stepKey(check->round, check->stepId))) suspects.insert(check->node);
  }

  RerunNodes out;
  for (const NodeRecord& node : run.nodes) {
    if (suspects.contains(node.nodeId)) {
      out.suspects << node.nodeId;
      out.addresses << node.address;
    } else if (out.partner.isEmpty() && checked.contains(node.nodeId)) {
      out.partner = node.nodeId;
      out.addresses << node.address;
    }
  }
  if (out.suspects.isEmpty())
    return suspects.isEmpty() ? QStringLiteral("run %1 has no suspect node: no node was isolated or failed a check")
                                    .arg(run.summary.id)
                              : QStringLiteral("run %1 names suspects (%2) that are not in its node list")
                                    .arg(run.summary.id, QStringList(suspects.begin(), suspects.end()).join(u','));
  if (out.partner.isEmpty())
    return QStringLiteral("run %1 has no node that passed every check to pair with its suspects (%2)")
        .arg(run.summary.id, out.suspects.join(u','));
  return out;
}

}  // namespace orvane
