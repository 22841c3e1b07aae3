#pragma once

#include "workflow/page_data.h"

#include <QHash>
#include <QList>
#include <QString>

namespace orvane {

// The issues seen in check results during a run, by id in first-seen order; a later
// failure of the same check on the same node replaces its issue in place and keeps its
// suggestion. The page's issue list mirrors them and is kept in step one issue at a time.
class LiveIssues {
 public:
  void clear();
  // Puts `issue` and makes `shown` equal to the live issues again.
  void put(ResolutionIssue issue, QList<ResolutionIssue>& shown);
  // `shown` was changed elsewhere (suggestions attached): its suggestions are kept.
  void shownReplaced(const QList<ResolutionIssue>& shown);

  const QList<ResolutionIssue>& values() const { return m_values; }

 private:
  QList<ResolutionIssue> m_values;
  QHash<QString, qsizetype> m_positions;
  bool m_mirrored = true;
};

// Gives each issue of `fresh` without a suggestion the one `previous` had under its id.
void keepSuggestions(QList<ResolutionIssue>& fresh, const QList<ResolutionIssue>& previous);

}  // namespace orvane
