#include "workflow/run/node_health.h"

#include "engine/reverse_plan.h"
#include "workflow/run/run_event_handler.h"

#include <QSet>

namespace orvane {

namespace {

const ReverseStep* planStepOf(const QString& stepId) {
  for (const ReverseStep& step : reversePlan())
    if (step.id == stepId) return &step;
  return nullptr;
}

// Check id → the plan step that runs it.
const QHash<QString, QString>& stepOfCheck() {
  static const QHash<QString, QString> steps = [] {
    QHash<QString, QString> map;
    for (const ReverseStep& step : reversePlan())
      for (const QString& check : step.checkIds) map.insert(check, step.id);
    return map;
  }();
  return steps;
}

QString nodeOf(const ResolutionIssue& issue) {
  return issue.affectedNodes.value(0);
}

QStringList isolatedNodes(const PageData& page) {
  QStringList nodes;
  for (const BisectionFinding& finding : page.bisections)
    for (const QString& node : finding.isolatedNodes)
      if (!nodes.contains(node)) nodes << node;
  return nodes;
}

bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_';
}

void appendNew(QStringList& list, const QString& value) {
  if (!list.contains(value)) list << value;
}

}  // namespace

QString issueCheckId(const ResolutionIssue& issue) {
  static const QString prefix = QStringLiteral("ISS-");
  QString id = issue.id.startsWith(prefix) ? issue.id.mid(prefix.size()) : issue.id;
  const QString suffix = u'-' + nodeOf(issue);
  if (!issue.affectedNodes.isEmpty() && id.endsWith(suffix)) id.chop(suffix.size());
  return id;
}

RunNodes::RunNodes(const PageData& page) {
  for (qsizetype i = 0; i < page.runNodeIds.size(); ++i) {
    m_idOfName.insert(page.runNodeIds[i], page.runNodeIds[i]);
    if (i < page.runNodeHosts.size()) m_idOfName.insert(page.runNodeHosts[i], page.runNodeIds[i]);
  }
  for (const ResolutionIssue& issue : page.issues)
    for (const QString& node : issue.affectedNodes) m_idOfName.insert(node, node);
  for (const QString& node : isolatedNodes(page)) m_idOfName.insert(node, node);
}

QStringList RunNodes::namedIn(const QString& error, const QString& ownNode) const {
  QStringList named;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= error.size(); ++i) {
    if (i < error.size() && isNameChar(error[i])) {
      if (start < 0) start = i;
      continue;
    }
    if (start < 0) continue;
    QStringView token = QStringView(error).mid(start, i - start);
    while (token.endsWith(u'.') || token.endsWith(u'-')) token.chop(1);  // the end of a sentence
    start = -1;
    const auto found = m_idOfName.constFind(token.toString());
    if (found != m_idOfName.constEnd() && *found != ownNode) appendNew(named, *found);
  }
  return named;
}

bool isAbortedRankError(const QString& error, const QStringList& namedNodes, const QStringList& isolated) {
  // The words the cloud's "peer-rank-failure" family is recognised by.
  if (error.contains(QLatin1String("the job was aborted"), Qt::CaseInsensitive) ||
      error.contains(QLatin1String("ChildFailedError"), Qt::CaseInsensitive))
    return true;
  if (namedNodes.isEmpty()) return false;
  // A multi-node check skipped because another participant's agent is silent.
  if (error.startsWith(QLatin1String("not run:"))) return true;
  for (const QString& node : namedNodes)
    if (isolated.contains(node)) return true;
  return false;
}

QHash<QString, NodeHealth> nodeHealth(const PageData& page) {
  const QStringList isolated = isolatedNodes(page);
  const RunNodes nodes(page);
  QHash<QString, NodeHealth> health;
  QSet<QString> failedAlone;
  for (const ResolutionIssue& issue : page.issues) {
    for (const QString& node : issue.affectedNodes) {
      const QStringList named = nodes.namedIn(issue.error, node);
      if (!isAbortedRankError(issue.error, named, isolated)) {
        failedAlone.insert(node);
        continue;
      }
      NodeHealth& entry = health[node];
      for (const QString& other : named)
        if (isolated.contains(other)) appendNew(entry.causes, other);
      // Else whoever bisection isolated in the step that ran the check.
      const QString step = stepOfCheck().value(issueCheckId(issue));
      for (const BisectionFinding& finding : page.bisections)
        if (finding.stepId == step)
          for (const QString& other : finding.isolatedNodes) appendNew(entry.causes, other);
    }
  }
  for (auto it = health.begin(); it != health.end(); ++it) {
    it->verdict = NodeVerdict::affected;
    if (it->causes.isEmpty()) it->causes = isolated;
  }
  for (const QString& node : failedAlone) health[node] = NodeHealth{NodeVerdict::faulty, {}};
  for (const QString& node : isolated) health[node] = NodeHealth{NodeVerdict::faulty, {}};
  return health;
}

QList<IssueListing> groupedIssues(const PageData& page, const QHash<QString, NodeHealth>& health) {
  const QList<ResolutionIssue>& issues = page.issues;
  QHash<QString, qsizetype> lastOfNode;
  for (qsizetype i = 0; i < issues.size(); ++i) lastOfNode.insert(nodeOf(issues[i]), i);

  // An affected issue goes under the last issue of its cause, when that node has one.
  QHash<QString, QList<qsizetype>> moved;
  QList<std::optional<QString>> causeOf(issues.size());
  for (qsizetype i = 0; i < issues.size(); ++i) {
    const NodeHealth h = health.value(nodeOf(issues[i]));
    if (h.verdict != NodeVerdict::affected || h.causes.isEmpty()) continue;
    causeOf[i] = h.causes.first();
    if (lastOfNode.contains(h.causes.first())) moved[h.causes.first()].append(i);
  }

  QList<IssueListing> listed;
  listed.reserve(issues.size());
  for (qsizetype i = 0; i < issues.size(); ++i) {
    const bool affected = health.value(nodeOf(issues[i])).verdict == NodeVerdict::affected;
    if (causeOf[i] && moved.contains(*causeOf[i])) continue;
    listed.append({i, causeOf[i], affected});
    const QString node = nodeOf(issues[i]);
    if (lastOfNode.value(node) != i) continue;
    for (qsizetype k : moved.value(node)) listed.append({k, causeOf[k], true});
  }
  return listed;
}

QString bisectionOutcomeText(const QString& timelineStepId, const PageData& page) {
  QStringList isolated;
  QHash<QString, QStringList> checksOf;
  bool betweenGroups = false;
  for (const BisectionFinding& finding : page.bisections) {
    if (timelineStepOf(finding.stepId) != timelineStepId) continue;
    betweenGroups = betweenGroups || finding.betweenGroups;
    const ReverseStep* step = planStepOf(finding.stepId);
    for (const QString& node : finding.isolatedNodes) {
      appendNew(isolated, node);
      for (const ResolutionIssue& issue : page.issues) {
        const QString check = issueCheckId(issue);
        if (nodeOf(issue) == node && step && step->checkIds.contains(check)) appendNew(checksOf[node], check);
      }
    }
  }
  QStringList parts;
  if (!isolated.isEmpty()) {
    QStringList named;
    for (const QString& node : isolated) {
      const QStringList& checks = checksOf[node];
      named << (checks.isEmpty() ? node : node + QStringLiteral(" (") + checks.join(QStringLiteral(", ")) + u')');
    }
    parts << QStringLiteral("Isolated ") + named.join(QStringLiteral(", "));
  }
  if (betweenGroups)
    parts << (parts.isEmpty() ? QStringLiteral("Needs both halves") : QStringLiteral("needs both halves")) +
                 QStringLiteral(": the fault lies between node groups");
  return parts.join(QStringLiteral("; "));
}

}  // namespace orvane
