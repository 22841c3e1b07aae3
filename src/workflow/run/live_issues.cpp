#include "workflow/run/live_issues.h"

namespace orvane {

void LiveIssues::clear() {
  m_values.clear();
  m_positions.clear();
  m_mirrored = true;
}

void LiveIssues::put(ResolutionIssue issue, QList<ResolutionIssue>& shown) {
  const bool mirrored = m_mirrored && shown.size() == m_values.size();
  const auto found = m_positions.constFind(issue.id);
  if (found != m_positions.constEnd()) {
    const qsizetype at = *found;
    if (!issue.suggestion) issue.suggestion = std::move(m_values[at].suggestion);
    if (mirrored) shown[at] = issue;
    m_values[at] = std::move(issue);
  } else {
    m_positions.insert(issue.id, m_values.size());
    if (mirrored) shown.append(issue);
    m_values.append(std::move(issue));
  }
  if (!mirrored) {
    shown = m_values;
    m_mirrored = true;
  }
}

void LiveIssues::shownReplaced(const QList<ResolutionIssue>& shown) {
  bool same = shown.size() == m_values.size();
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const auto found = m_positions.constFind(shown[i].id);
    if (found == m_positions.constEnd()) {
      same = false;
      continue;
    }
    same = same && *found == i;
    if (shown[i].suggestion) m_values[*found].suggestion = shown[i].suggestion;
  }
  m_mirrored = same;
}

void keepSuggestions(QList<ResolutionIssue>& fresh, const QList<ResolutionIssue>& previous) {
  QHash<QString, QString> suggestions;
  for (const ResolutionIssue& issue : previous)
    if (issue.suggestion) suggestions.insert(issue.id, *issue.suggestion);
  if (suggestions.isEmpty()) return;
  for (ResolutionIssue& issue : fresh) {
    if (issue.suggestion) continue;
    const auto found = suggestions.constFind(issue.id);
    if (found != suggestions.constEnd()) issue.suggestion = *found;
  }
}

}  // namespace orvane
