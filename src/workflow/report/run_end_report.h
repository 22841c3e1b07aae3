#pragma once

#include "engine/validation_event.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace orvane {

// The status a report gives a run that ended before its completion event.
QString incompleteStatusText();  // "INCOMPLETE — not certified"

// Why a run ended without its completion event.
enum class RunEndCause { stopped, streamError, deadline, noCompletion };
struct RunEnd {
  RunEndCause cause = RunEndCause::noCompletion;
  QString error;  // the error's text, for streamError and deadline; for stopped, what stopped it
};
// "stopped by the operator (SIGINT)", "the validation stream failed: <error>", ...
QString runEndText(const RunEnd& end);
// The end of a run that threw: a deadline for a TimeoutError, else a stream error. Call it
// inside a catch block.
RunEnd runEndFromCurrentError();

// How far one step of the plan got.
enum class StepState { passed, failed, interrupted, notRun };
struct StepOutcome {
  QString id;
  QString name;
  StepState state = StepState::notRun;
};

// Follows a run's events and tells how far each plan step got. Fed one event at a time, so
// a front end need not keep the events.
class StepLedger {
 public:
  void reset() { m_reached.clear(); }
  void onEvent(const ValidationEvent& event);
  // Every plan step, in plan order.
  QList<StepOutcome> steps() const;

 private:
  QHash<QString, StepState> m_reached;
};
QList<StepOutcome> stepOutcomesOf(const std::vector<ValidationEvent>& events);

// A run that ended early: how far its steps got and why it ended.
struct IncompleteRun {
  QList<StepOutcome> steps;
  RunEnd end;
};

// The report section of such a run: the INCOMPLETE status, the steps that ran and those
// that did not, and why the run ended. Starts with "## " and ends with a blank line.
QString buildIncompleteRunSection(const IncompleteRun& run);
// The one event-log line that says the same.
QString incompleteRunLogLine(const IncompleteRun& run);

}  // namespace orvane
