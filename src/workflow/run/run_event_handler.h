#pragma once

#include "engine/validation_event.h"
#include "workflow/run/check_result_index.h"
#include "workflow/run/event_log.h"
#include "workflow/run/live_issues.h"
#include "workflow/page_data.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

// The timeline entry ("Step1".."Step3") a plan step belongs to, if any.
std::optional<QString> timelineStepOf(const QString& stepId);
// Plan steps whose result closes their timeline entry.
bool closesTimelineStep(const QString& stepId);

// Turns the events of one validation run into page changes: gauges, timeline, check
// results, live issues and event-log lines. Holds the run's indexes, so one handler
// serves one run at a time (reset() at the start of each).
class RunEventHandler {
 public:
  struct Outcome {
    bool newFailure = false;  // a check failed: suggestions are worth fetching
  };

  void reset();
  // `now` is asked only by the events that move the timeline: local time is not cheap.
  using Now = std::function<QDateTime()>;
  Outcome handle(const ValidationEvent& event, PageData& page, EventLog& log, const Now& now);

  // The last "validation_complete" event of the run.
  const std::optional<ValidationEvent>& completion() const { return m_completion; }
  // The page's issues were replaced outside the handler (suggestions attached).
  void issuesReplaced(const QList<ResolutionIssue>& shown) { m_liveIssues.shownReplaced(shown); }

 private:
  bool recordCheckResult(const ValidationEvent& event, const Json& data, PageData& page, EventLog& log);

  CheckResultIndex m_checkResults;
  LiveIssues m_liveIssues;
  std::optional<ValidationEvent> m_completion;
};

}  // namespace orvane
