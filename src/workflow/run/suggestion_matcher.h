#pragma once

#include "common/json.h"
#include "workflow/page_data.h"

#include <QList>

#include <optional>
#include <utility>

namespace orvane {

// Does the cloud's suggestion (its "test_id" and "node_id") belong to the issue? The
// issue's id must name the check; a suggestion for another node than the issue's first
// affected node only matches an id that ends with that node.
bool suggestionMatches(const ResolutionIssue& issue, const Json& suggestion);

// Position of the first matching suggestion of `suggestions` (a list), if any.
std::optional<qsizetype> firstMatchingSuggestion(const ResolutionIssue& issue, const Json& suggestions);

// An issue's open state for the suggestion loop: it still needs a suggestion.
bool lacksSuggestion(const ResolutionIssue& issue);

// One pass of the suggestion loop over the issues.
struct SuggestionPass {
  QList<ResolutionIssue> issues;  // each issue as is, or with the matched suggestion
  // Every issue looked at, in order, and whether a suggestion matched it.
  QList<std::pair<QString, bool>> looked;
  int unresolved = 0;  // issues still without a non-empty suggestion

  bool matchedAny() const;
};
// Issues that already have a non-empty suggestion are kept and not looked at.
SuggestionPass attachSuggestions(const QList<ResolutionIssue>& issues, const Json& suggestions);

}  // namespace orvane
