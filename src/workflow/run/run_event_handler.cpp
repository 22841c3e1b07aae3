#include "workflow/run/run_event_handler.h"

#include "workflow/run/gauge_values.h"
#include "workflow/run/node_health.h"

#include <QSet>

#include <algorithm>

namespace orvane {

namespace {

const QString kStepStart = QStringLiteral("step_start");
const QString kStepResult = QStringLiteral("step_result");
const QString kTestResult = QStringLiteral("test_result");
const QString kGpuMetrics = QStringLiteral("gpu_metrics");
const QString kCloudWarning = QStringLiteral("cloud_warning");
const QString kComplete = QStringLiteral("validation_complete");
const QString kBisection = QStringLiteral("bisection");
const QString kFail = QStringLiteral("fail");

bool logsMessage(const QString& type) {
  static const QSet<QString> logged = {kStepStart, kTestResult, kStepResult, kCloudWarning, kBisection, kComplete};
  return logged.contains(type);
}

QString firstLineWith(const QString& text, const QString& needle) {
  for (const QStringView line : QStringView(text).split(u'\n')) {
    if (line.contains(needle)) return line.toString();
  }
  return {};
}

TimelineStep* timelineEntry(PageData& page, const QString& id) {
  for (TimelineStep& step : page.timelineSteps)
    if (step.id == id) return &step;
  return nullptr;
}

void updateTimeline(const ValidationEvent& event, PageData& page, const RunEventHandler::Now& now) {
  if (!event.stepId) return;
  const std::optional<QString> target = timelineStepOf(*event.stepId);
  if (!target) return;
  const bool start = event.type == kStepStart;
  if (!start && event.type != kStepResult) return;
  TimelineStep* step = timelineEntry(page, *target);
  if (!step) return;
  if (start) {
    if (step->status == QStringLiteral("running")) return;
    step->status = QStringLiteral("running");
    step->message = event.message;
    step->startTime = now();
    step->elapsed.reset();
    step->failedMessage.reset();
    step->outcome.clear();
    return;
  }
  // A failed round fails its entry even when a later round of the entry passes.
  if (event.status == kFail && !step->failedMessage) step->failedMessage = event.message;
  if (!closesTimelineStep(*event.stepId)) return;
  step->status = step->failedMessage ? kFail : event.status.value_or(QStringLiteral("pass"));
  step->message = step->failedMessage.value_or(event.message);
  if (step->startTime) step->elapsed = Millis(step->startTime->msecsTo(now()));
}

// The run ended with an entry still open: a round of it that failed decides it.
void closeFailedEntries(PageData& page) {
  for (TimelineStep& step : page.timelineSteps) {
    if (step.status != QStringLiteral("running") || !step.failedMessage) continue;
    step.status = kFail;
    step.message = *step.failedMessage;
  }
}

// The texts of a list; anything else in it is left out.
QStringList textList(const Json& list) {
  QStringList texts;
  for (const Json& item : list)
    if (item.is_string()) texts << toQ(item.get<std::string>());
  return texts;
}

void recordNodeSet(const Json& data, PageData& page) {
  const auto ids = data.find("active_node_ids");
  if (ids == data.end() || !ids->is_array()) return;
  page.runNodeIds = textList(*ids);
  const auto hosts = data.find("active_hosts");
  page.runNodeHosts = hosts != data.end() && hosts->is_array() ? textList(*hosts) : QStringList();
}

void recordBisection(const ValidationEvent& event, const Json& data, PageData& page) {
  if (!event.stepId) return;
  auto finding = std::find_if(page.bisections.begin(), page.bisections.end(),
                              [&](const BisectionFinding& f) { return f.stepId == *event.stepId; });
  if (finding == page.bisections.end()) {
    page.bisections.append(BisectionFinding{*event.stepId, {}, false});
    finding = page.bisections.end() - 1;
  }
  const QString isolated = textMember(data, "isolated_node").value_or(QString());
  if (!isolated.isEmpty() && isolated != QStringLiteral("unknown") && !finding->isolatedNodes.contains(isolated))
    finding->isolatedNodes << isolated;
  if (event.message == events::bisectionBothHalvesPass(*event.stepId).message) finding->betweenGroups = true;
  if (const std::optional<QString> target = timelineStepOf(*event.stepId))
    if (TimelineStep* step = timelineEntry(page, *target)) step->outcome = bisectionOutcomeText(*target, page);
}

}  // namespace

std::optional<QString> timelineStepOf(const QString& stepId) {
  if (stepId == QStringLiteral("R1") || stepId == QStringLiteral("Step1")) return QStringLiteral("Step1");
  if (stepId == QStringLiteral("R2") || stepId == QStringLiteral("R3") || stepId == QStringLiteral("Step2"))
    return QStringLiteral("Step2");
  if (stepId == QStringLiteral("R4") || stepId == QStringLiteral("R5") || stepId == QStringLiteral("Step3"))
    return QStringLiteral("Step3");
  return std::nullopt;
}

bool closesTimelineStep(const QString& stepId) {
  static const QSet<QString> closing = {QStringLiteral("R1"),    QStringLiteral("R3"),    QStringLiteral("R5"),
                                        QStringLiteral("Step1"), QStringLiteral("Step2"), QStringLiteral("Step3")};
  return closing.contains(stepId);
}

void RunEventHandler::reset() {
  m_checkResults.clear();
  m_liveIssues.clear();
  m_completion.reset();
}

RunEventHandler::Outcome RunEventHandler::handle(const ValidationEvent& event, PageData& page, EventLog& log,
                                                 const Now& now) {
  static const Json empty = Json::object();
  const Json& data = event.data.is_object() ? event.data : empty;
  Outcome outcome;

  const bool gpuMetrics = event.type == kGpuMetrics;
  applyEventGauges(data, gpuMetrics, page);
  if (gpuMetrics) ++page.gpuMetricsSamples;

  updateTimeline(event, page, now);
  if (event.type == kTestResult) outcome.newFailure = recordCheckResult(event, data, page, log);
  if (event.type == kStepStart) recordNodeSet(data, page);
  if (event.type == kBisection) recordBisection(event, data, page);

  if (!event.message.isEmpty() && logsMessage(event.type)) {
    if (event.type == kCloudWarning) {
      const QString error = textMember(data, "error").value_or(QString()).trimmed();
      log.append(QStringLiteral("⚠ ") + event.message +
                 (error.isEmpty() ? QString() : QStringLiteral(" (") + error + u')'));
    } else {
      log.append(event.message);
    }
  }
  if (event.type == kComplete) {
    closeFailedEntries(page);
    m_completion = event;
  }
  return outcome;
}

bool RunEventHandler::recordCheckResult(const ValidationEvent& event, const Json& data, PageData& page, EventLog& log) {
  const QString status = textMember(data, "status").value_or(QString());
  const QString checkId = textMember(data, "test_id").value_or(event.testId.value_or(QStringLiteral("unknown-test")));
  const QString node = textMember(data, "node").value_or(QStringLiteral("unknown-node"));
  const auto metrics = data.find("metrics");
  const QString output = textMember(data, "raw_output").value_or(QString());

  m_checkResults.put(page.checkResults, checkId, node,
                     Json{{"test_id", checkId},
                          {"node", node},
                          {"status", status},
                          {"metrics", metrics != data.end() && metrics->is_object() ? *metrics : Json::object()},
                          {"raw_output", output}});

  static const QString kWarning = QStringLiteral("[WARNING]");
  if (status == QStringLiteral("PASSED") && output.contains(kWarning))
    log.append(QStringLiteral("⚠ %1 (%2): %3").arg(checkId, node, firstLineWith(output, kWarning)));

  if (status != QStringLiteral("FAILED") && status != QStringLiteral("ERROR")) return false;
  const QString error = textMember(data, "error").value_or(checkId + QStringLiteral(" failed on ") + node);
  m_liveIssues.put(
      ResolutionIssue{
          QStringLiteral("ISS-") + checkId + u'-' + node, QStringLiteral("validation"), error, {node}, std::nullopt},
      page.issues);
  return true;
}

}  // namespace orvane
