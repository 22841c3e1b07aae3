#include "workflow/report/run_end_report.h"

#include "common/errors.h"
#include "engine/reverse_plan.h"

#include <QStringList>

namespace orvane {

namespace {

QString stateText(StepState state) {
  switch (state) {
    case StepState::passed:
      return QStringLiteral("PASSED");
    case StepState::failed:
      return QStringLiteral("FAILED");
    case StepState::interrupted:
      return QStringLiteral("interrupted");
    case StepState::notRun:
      break;
  }
  return QStringLiteral("not run");
}

bool inPlan(const QString& stepId) {
  for (const ReverseStep& step : reversePlan())
    if (step.id == stepId) return true;
  return false;
}

struct Split {
  QList<StepOutcome> ran;
  QList<StepOutcome> notRun;
};

Split split(const QList<StepOutcome>& steps) {
  Split parts;
  for (const StepOutcome& step : steps) (step.state == StepState::notRun ? parts.notRun : parts.ran).append(step);
  return parts;
}

}  // namespace

QString incompleteStatusText() { return QStringLiteral("INCOMPLETE — not certified"); }

QString runEndText(const RunEnd& end) {
  switch (end.cause) {
    case RunEndCause::stopped:
      if (!end.error.isEmpty()) return QStringLiteral("stopped by the operator (%1)").arg(end.error);
      return QStringLiteral("stopped by the operator");
    case RunEndCause::streamError:
      return QStringLiteral("the validation stream failed: ") + end.error;
    case RunEndCause::deadline:
      return QStringLiteral("a wait passed its deadline: ") + end.error;
    case RunEndCause::noCompletion:
      break;
  }
  return QStringLiteral("the validation stream ended without a completion event");
}

RunEnd runEndFromCurrentError() {
  try {
    throw;
  } catch (const TimeoutError&) {
    return RunEnd{RunEndCause::deadline, currentErrorText()};
  } catch (...) {
    return RunEnd{RunEndCause::streamError, currentErrorText()};
  }
}

void StepLedger::onEvent(const ValidationEvent& event) {
  if (!event.stepId || !inPlan(*event.stepId)) return;
  if (event.type == QLatin1String("step_result")) {
    m_reached.insert(*event.stepId, event.status == QLatin1String("pass") ? StepState::passed : StepState::failed);
  } else if (!m_reached.contains(*event.stepId)) {
    // Any event of a step (its start, a check, a bisection) shows it began.
    m_reached.insert(*event.stepId, StepState::interrupted);
  }
}

QList<StepOutcome> StepLedger::steps() const {
  QList<StepOutcome> steps;
  for (const ReverseStep& step : reversePlan())
    steps.append({step.id, step.name, m_reached.value(step.id, StepState::notRun)});
  return steps;
}

QList<StepOutcome> stepOutcomesOf(const std::vector<ValidationEvent>& events) {
  StepLedger ledger;
  for (const ValidationEvent& event : events) ledger.onEvent(event);
  return ledger.steps();
}

QString buildIncompleteRunSection(const IncompleteRun& run) {
  const Split parts = split(run.steps);
  QStringList lines;
  lines << QStringLiteral("## Run Incomplete") << QString()
        << QStringLiteral("**") + incompleteStatusText() +
               QStringLiteral("**: the validation run ended before it completed.")
        << QString() << QStringLiteral("**Why the run ended:** ") + runEndText(run.end) + u'.' << QString();
  lines << QStringLiteral("### Steps run") << QString();
  if (parts.ran.isEmpty()) lines << QStringLiteral("- none");
  for (const StepOutcome& step : parts.ran)
    lines << QStringLiteral("- %1 %2: %3").arg(step.id, step.name, stateText(step.state));
  lines << QString() << QStringLiteral("### Steps not run") << QString();
  if (parts.notRun.isEmpty()) lines << QStringLiteral("- none");
  for (const StepOutcome& step : parts.notRun) lines << QStringLiteral("- %1 %2").arg(step.id, step.name);
  lines << QString();
  return lines.join(u'\n') + u'\n';
}

QString incompleteRunLogLine(const IncompleteRun& run) {
  const Split parts = split(run.steps);
  QStringList ran, notRun;
  for (const StepOutcome& step : parts.ran)
    ran << (step.state == StepState::interrupted ? step.id + QStringLiteral(" (interrupted)") : step.id);
  for (const StepOutcome& step : parts.notRun) notRun << step.id;
  const auto listed = [](const QStringList& ids) {
    return ids.isEmpty() ? QStringLiteral("none") : ids.join(QStringLiteral(", "));
  };
  return QStringLiteral("%1: %2. Steps run: %3. Not run: %4.")
      .arg(incompleteStatusText(), runEndText(run.end), listed(ran), listed(notRun));
}

}  // namespace orvane
