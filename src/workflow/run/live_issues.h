#pragma once

#include "workflow/page_data.h"

#include <QHash>
#include <QList>
#include <QString>

namespace orvane {

// The issues seen in check results during a run, by id in first-seen order; a later
// failure of the same check on the same node replaces its issue in place. The page's
// issue list mirrors them and is kept in step one issue at a time.
class LiveIssues {
 public:
  void clear();
  // Puts `issue` and makes `shown` equal to the live issues again.
  void put(ResolutionIssue issue, QList<ResolutionIssue>& shown);
  // `shown` was changed elsewhere (suggestions attached); the next put copies it whole.
  void shownReplaced() { m_mirrored = false; }

  const QList<ResolutionIssue>& values() const { return m_values; }

 private:
  QList<ResolutionIssue> m_values;
  QHash<QString, qsizetype> m_positions;
  bool m_mirrored = true;
};

}  // namespace orvane
