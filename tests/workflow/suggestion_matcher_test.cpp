#include "workflow/run/suggestion_matcher.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

ResolutionIssue issue(const char* id, QStringList nodes, std::optional<QString> suggestion = std::nullopt) {
  return {QString::fromLatin1(id), QStringLiteral("validation"), QStringLiteral("broken"), std::move(nodes),
          std::move(suggestion)};
}

TEST(SuggestionMatcherTest, ACheckMatchesUnlessTheSuggestionIsForAnotherNode) {
  const ResolutionIssue health = issue("ISS-health.1.3-gpu-node-02", {"gpu-node-02"});
  const struct {
    ResolutionIssue issue;
    Json suggestion;
    bool matches;
  } table[] = {
      {health, Json{{"test_id", "health.1.3"}, {"node_id", "gpu-node-02"}}, true},
      {health, Json{{"test_id", "health.1.3"}}, true},
      {health, Json{{"test_id", "health.1.3"}, {"node_id", "gpu-node-01"}}, false},
      {health, Json{{"test_id", " HEALTH.1.3 "}, {"node_id", "GPU-NODE-02"}}, true},  // trimmed, any case
      {health, Json{{"test_id", "health.1"}}, false},  // "iss-health.1-" is not in the id
      {health, Json{{"test_id", "health.1.30"}}, false},
      {health, Json{{"node_id", "gpu-node-02"}}, false},
      {health, Json::array(), false},
      // Without an affected node the node of the suggestion cannot contradict.
      {issue("ISS-health.1.3-gpu-node-02", {}), Json{{"test_id", "health.1.3"}, {"node_id", "gpu-node-07"}}, true},
      // An id that ends with the suggestion's node wins over the first affected node.
      {issue("ISS-nccl.all-gpu-node-04", {"gpu-node-03"}), Json{{"test_id", "nccl.all"}, {"node_id", "gpu-node-04"}},
       true},
      {issue("ISS-health.1.3", {"gpu-node-02"}), Json{{"test_id", "health.1.3"}, {"node_id", "gpu-node-01"}}, false},
      {issue("ISS-health.1.3", {}), Json{{"test_id", "health.1.3"}}, true},
  };
  for (const auto& row : table)
    EXPECT_EQ(suggestionMatches(row.issue, row.suggestion), row.matches)
        << row.issue.id.toStdString() << " " << row.suggestion.dump();
}

TEST(SuggestionMatcherTest, APassAttachesTheFirstMatchAndCountsWhatIsStillOpen) {
  const QList<ResolutionIssue> issues = {
      issue("ISS-a-gpu-node-01", {"gpu-node-01"}),
      issue("ISS-b-gpu-node-01", {"gpu-node-01"}, QStringLiteral("kept")),
      issue("ISS-c-gpu-node-02", {"gpu-node-02"}),
      issue("ISS-d-gpu-node-02", {"gpu-node-02"}),
  };
  const Json suggestions = Json::parse(R"([
      {"test_id": "a", "node_id": "gpu-node-01", "suggestion": "first"},
      {"test_id": "a", "suggestion": "second"},
      {"test_id": "b", "suggestion": "not used"},
      {"test_id": "c"}])");
  const SuggestionPass pass = attachSuggestions(issues, suggestions);
  ASSERT_EQ(pass.issues.size(), 4);
  EXPECT_EQ(pass.issues[0].suggestion, QStringLiteral("first"));
  EXPECT_EQ(pass.issues[1].suggestion, QStringLiteral("kept"));
  EXPECT_FALSE(pass.issues[2].suggestion);  // matched, but the suggestion has no text
  EXPECT_FALSE(pass.issues[3].suggestion);
  EXPECT_EQ(pass.looked, (QList<std::pair<QString, bool>>{
                             {"ISS-a-gpu-node-01", true}, {"ISS-c-gpu-node-02", true}, {"ISS-d-gpu-node-02", false}}));
  EXPECT_TRUE(pass.matchedAny());
  EXPECT_EQ(pass.unresolved, 2);

  const SuggestionPass none = attachSuggestions(issues, Json::parse(R"([{"test_id": "zzz", "suggestion": "x"}])"));
  EXPECT_FALSE(none.matchedAny());
  EXPECT_EQ(none.unresolved, 3);
}

}  // namespace
}  // namespace orvane
