#include "workflow/run/suggestion_matcher.h"

#include <algorithm>

namespace orvane {

namespace {

QString folded(const QString& text) { return text.trimmed().toLower(); }

QString foldedMember(const Json& map, const char* key) { return folded(textMember(map, key).value_or(QString())); }

}  // namespace

bool suggestionMatches(const ResolutionIssue& issue, const Json& suggestion) {
  const QString i = folded(issue.id);
  const QString n = issue.affectedNodes.isEmpty() ? QString() : folded(issue.affectedNodes.first());
  const QString t = foldedMember(suggestion, "test_id");
  const QString d = foldedMember(suggestion, "node_id");
  const QString check = QStringLiteral("iss-") + t;
  const bool namesCheck = i == check || i == check + u'-' + d || i.contains(check + u'-');
  if (!namesCheck) return false;
  if (!d.isEmpty() && !n.isEmpty() && d != n) return i.endsWith(u'-' + d);
  return true;
}

std::optional<qsizetype> firstMatchingSuggestion(const ResolutionIssue& issue, const Json& suggestions) {
  if (!suggestions.is_array()) return std::nullopt;
  for (size_t k = 0; k < suggestions.size(); ++k) {
    if (suggestionMatches(issue, suggestions[k])) return qsizetype(k);
  }
  return std::nullopt;
}

bool lacksSuggestion(const ResolutionIssue& issue) {
  return !issue.suggestion || issue.suggestion->isEmpty();
}

bool SuggestionPass::matchedAny() const {
  return std::any_of(looked.begin(), looked.end(), [](const auto& entry) { return entry.second; });
}

SuggestionPass attachSuggestions(const QList<ResolutionIssue>& issues, const Json& suggestions) {
  SuggestionPass pass;
  pass.issues.reserve(issues.size());
  for (const ResolutionIssue& issue : issues) {
    if (!lacksSuggestion(issue)) {
      pass.issues.append(issue);
      continue;
    }
    const std::optional<qsizetype> match = firstMatchingSuggestion(issue, suggestions);
    if (!match) {
      pass.looked.append({issue.id, false});
      pass.issues.append(issue);
    } else {
      ResolutionIssue matched{issue.id, QStringLiteral("validation"), issue.error, issue.affectedNodes,
                              textMember(suggestions[size_t(*match)], "suggestion")};
      pass.looked.append({issue.id, true});
      pass.issues.append(std::move(matched));
    }
    if (lacksSuggestion(pass.issues.last())) ++pass.unresolved;
  }
  return pass;
}

}  // namespace orvane
