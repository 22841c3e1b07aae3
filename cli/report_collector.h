#pragma once

#include "engine/validation_event.h"
#include "workflow/report/report_markdown.h"
#include "workflow/report/run_end_report.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace orvane::cli {

// What a headless run needs for its report, taken from the validation events the way the
// dashboard takes them: gauge values, the latest result of every check on every node, the
// live failures, and the completion event's final values and issues.
class ReportCollector {
 public:
  void onEvent(const ValidationEvent& event);

  // A completion event arrived.
  bool completed() const { return m_completion.has_value(); }
  ReportInputs inputs(const QString& sessionLabel) const;
  // inputs(), marked INCOMPLETE with `end` when no completion event arrived.
  ReportInputs reportInputs(const QString& sessionLabel, RunEnd end) const {
    ReportInputs values = inputs(sessionLabel);
    if (!completed()) values.incomplete = incompleteRun(std::move(end));
    return values;
  }
  // How far each plan step got, for a run that ended early.
  IncompleteRun incompleteRun(RunEnd end) const { return IncompleteRun{m_steps.steps(), std::move(end)}; }

 private:
  void applyGauges(const QString& type, const Json& data);
  void recordCheck(const ValidationEvent& event, const Json& data);
  QList<ResolutionIssue> completionIssues() const;

  ReportInputs m_values;
  // Results in arrival order; a newer result of the same check and node empties the older
  // slot and is appended, so replacing never shifts the list.
  std::vector<std::optional<Json>> m_results;
  QHash<QString, size_t> m_resultSlot;  // test id + "\n" + node
  QList<ResolutionIssue> m_liveIssues;
  QHash<QString, qsizetype> m_liveIssueIndex;
  std::optional<ValidationEvent> m_completion;
  StepLedger m_steps;
};

}  // namespace orvane::cli
