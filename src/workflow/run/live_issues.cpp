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

}  // namespace orvane
