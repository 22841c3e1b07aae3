#include "workflow/run/run_completion.h"

#include "workflow/run/gauge_values.h"

#include <algorithm>

namespace orvane {

namespace {

// A count as the log shows it: whole numbers without a fraction.
QString countText(const Json& value) {
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number()) return QString::number(value.get<double>());
  if (value.is_string()) return toQ(value.get<std::string>());
  return toQ(value.dump());
}

ResolutionIssue completionIssue(const Json& entry) {
  const QString checkId = textMember(entry, "test_id").value_or(QStringLiteral("unknown-test"));
  const QString node = textMember(entry, "node").value_or(QStringLiteral("unknown-node"));
  return ResolutionIssue{QStringLiteral("ISS-") + checkId + u'-' + node,
                         QStringLiteral("validation"),
                         textMember(entry, "error").value_or(checkId + QStringLiteral(" failed on ") + node),
                         {node},
                         std::nullopt};
}

}  // namespace

QString RunCompletion::logLine() const {
  if (passed) {
    return checksText ? QStringLiteral("Validation completed successfully (%1).").arg(*checksText)
                      : QStringLiteral("Validation completed successfully.");
  }
  return checksText ? QStringLiteral("Validation failed after %1. AI Resolution Cards updated.").arg(*checksText)
                    : QStringLiteral("Validation failed. AI Resolution Cards updated.");
}

RunCompletion readCompletion(const ValidationEvent& event) {
  static const Json empty = Json::object();
  const Json& data = event.data.is_object() ? event.data : empty;
  RunCompletion completion;
  completion.passed = event.status == QStringLiteral("pass");
  const auto issues = data.find("issues");
  if (issues != data.end() && issues->is_array()) {
    for (const Json& entry : *issues) {
      if (entry.is_object()) completion.issues.append(completionIssue(entry));
    }
  }
  if (auto progress = numberMember(data, {"progress"})) completion.progress = std::clamp(*progress, 0.0, 1.0);
  const auto completed = data.find("completed_checks");
  const auto total = data.find("total_checks");
  if (completed != data.end() && total != data.end())
    completion.checksText = countText(*completed) + u'/' + countText(*total) + QStringLiteral(" checks");
  return completion;
}

}  // namespace orvane
