#include "history/history_recorder.h"

#include "common/log.h"
#include "history/gpu_summary.h"
#include "history/history_location.h"
#include "history/history_writes.h"

#include <QDateTime>

namespace orvane {

namespace w = history_writes;

namespace {

QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

std::optional<int> intOf(const Json& data, const char* key) {
  if (data.is_object() && data.contains(key) && data[key].is_number_integer()) return data[key].get<int>();
  return std::nullopt;
}

QStringList textsOf(const Json& data, const char* key) {
  QStringList out;
  if (!data.is_object() || !data.contains(key) || !data[key].is_array()) return out;
  for (const Json& item : data[key]) out << (item.is_string() ? toQ(item.get<std::string>()) : QString());
  return out;
}

std::optional<double> numberOf(const Json& data, const char* key) {
  if (data.is_object() && data.contains(key) && data[key].is_number()) return data[key].get<double>();
  return std::nullopt;
}

}  // namespace

std::unique_ptr<HistoryRecorder> HistoryRecorder::openDefault(QString campaignId, QString source) {
  auto opened = HistoryDatabase::open(historyFilePath());
  std::unique_ptr<HistoryDatabase> db;
  if (auto* error = std::get_if<QString>(&opened))
    logLine("history", QStringLiteral("run history not recorded: ") + *error);
  else
    db = std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened));
  return std::make_unique<HistoryRecorder>(std::move(db), std::move(campaignId), std::move(source), Limits{});
}

HistoryRecorder::HistoryRecorder(std::unique_ptr<HistoryDatabase> db, QString campaignId, QString source,
                                 Limits limits)
    : m_db(std::move(db)), m_id(std::move(campaignId)), m_limits(limits) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(m_limits.interval);
  QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { flush(); });
  if (!m_db) return;
  queue([id = m_id, source = std::move(source), at = now()](HistoryDatabase& db) {
    return w::beginCampaign(db, id, source, at);
  });
  // The campaign exists on disk from its first moment, "incomplete" until it ends.
  flush();
}

HistoryRecorder::~HistoryRecorder() { flush(); }

void HistoryRecorder::queue(Write write, bool countsAsEvent) {
  if (!m_db) return;
  m_pending.push_back(std::move(write));
  if (countsAsEvent) ++m_pendingEvents;
  if (m_pendingEvents >= m_limits.batchEvents)
    flush();
  else if (!m_timer.isActive())
    m_timer.start();
}

bool HistoryRecorder::flush() {
  m_timer.stop();
  if (!m_db) return false;
  if (m_pendingProgress) {
    m_pending.push_back([id = m_id, progress = *m_pendingProgress](HistoryDatabase& db) {
      return w::progress(db, id, std::get<0>(progress), std::get<1>(progress), std::get<2>(progress));
    });
    m_pendingProgress.reset();
  }
  if (m_pending.empty()) return true;
  std::vector<Write> batch;
  batch.swap(m_pending);
  m_pendingEvents = 0;
  const auto error = m_db->transaction([&batch](HistoryDatabase& db) -> std::optional<QString> {
    for (const Write& write : batch)
      if (auto error = write(db)) return error;
    return std::nullopt;
  });
  if (!error) return true;
  // A history that cannot take writes (disk full, file gone) ends the recording, not the run.
  logLine("history", QStringLiteral("run history recording stopped: %1: %2").arg(m_db->filePath(), *error));
  m_db.reset();
  return false;
}

void HistoryRecorder::beginRound(int round) {
  m_round = round;
  m_roundVerdict.reset();
  queue([id = m_id, round, at = now()](HistoryDatabase& db) { return w::beginRound(db, id, round, at); }, false);
}

void HistoryRecorder::ensureRound() {
  if (!m_round) beginRound(1);
}

void HistoryRecorder::setNodes(const QStringList& addresses, const QStringList& nodeIds) {
  for (qsizetype i = 0; i < nodeIds.size(); ++i) {
    const QString address = i < addresses.size() ? addresses[i] : QString();
    queue([id = m_id, address, nodeId = nodeIds[i]](HistoryDatabase& db) { return w::putNode(db, id, address, nodeId); },
          false);
  }
}

void HistoryRecorder::onEvent(const ValidationEvent& event) {
  // A late event must not reopen a finished campaign.
  if (!m_db || m_finished) return;
  ensureRound();
  const QString stepId = event.stepId.value_or(QString());
  const int round = *m_round;
  if (event.type == QLatin1String("step_start") && stepId == QLatin1String("preflight.nodes")) {
    setNodes(textsOf(event.data, "active_hosts"), textsOf(event.data, "active_node_ids"));
  } else if (event.type == QLatin1String("step_start") || event.type == QLatin1String("step_result")) {
    const bool start = event.type == QLatin1String("step_start");
    w::StepChange step{stepId, start ? QStringLiteral("running") : event.status.value_or(QString()), event.message,
                       intOf(event.data, "step_completed_checks"), intOf(event.data, "step_planned_checks")};
    queue([id = m_id, round, step = std::move(step), at = now()](HistoryDatabase& db) {
      return w::putStep(db, id, round, step, at);
    });
    if (!start) flush();
  } else if (event.type == QLatin1String("test_result")) {
    recordCheck(event);
  } else if (event.type == QLatin1String("bisection")) {
    queue([id = m_id, round, stepId, message = event.message, isolated = textMember(event.data, "isolated_node"),
           at = now()](HistoryDatabase& db) { return w::addBisection(db, id, round, stepId, message, isolated, at); });
  } else if (event.type == QLatin1String("validation_complete")) {
    recordCompletion(event);
  }
}

void HistoryRecorder::recordCheck(const ValidationEvent& event) {
  const Json& data = event.data;
  const Json metrics = data.is_object() && data.contains("metrics") ? data["metrics"] : Json::object();
  // The agents report a check's duration beside its metrics or among them.
  std::optional<double> duration = numberOf(data, "duration_seconds");
  if (!duration) duration = numberOf(metrics, "duration_seconds");
  w::CheckRow check{event.stepId.value_or(QString()),
                    textMember(data, "node").value_or(QStringLiteral("unknown-node")),
                    textMember(data, "test_id").value_or(event.testId.value_or(QStringLiteral("unknown-test"))),
                    textMember(data, "status").value_or(QString()),
                    metrics,
                    duration,
                    textMember(data, "error")};
  queue([id = m_id, round = *m_round, check = std::move(check), at = now()](HistoryDatabase& db) {
    return w::addCheck(db, id, round, check, at);
  });
  recordProgress(data);
}

void HistoryRecorder::recordProgress(const Json& data) {
  const auto completed = intOf(data, "completed_checks");
  const auto total = intOf(data, "total_checks");
  if (!completed || !total) return;
  m_pendingProgress = std::make_tuple(*m_round, *completed, *total);
}

void HistoryRecorder::recordCompletion(const ValidationEvent& event) {
  const Json& data = event.data;
  const int round = *m_round;
  const QString verdict = event.status == QLatin1String("pass") ? QStringLiteral("pass") : QStringLiteral("fail");
  m_roundVerdict = verdict;
  recordProgress(data);
  if (data.is_object() && data.contains("issues") && data["issues"].is_array()) {
    for (const Json& issue : data["issues"]) {
      if (!issue.is_object()) continue;
      queue([id = m_id, round, node = textMember(issue, "node").value_or(QString()),
             testId = textMember(issue, "test_id").value_or(QString()),
             error = textMember(issue, "error").value_or(QString())](HistoryDatabase& db) {
        return w::addIssue(db, id, round, node, testId, error);
      }, false);
    }
  }
  if (data.is_object() && data.contains("inventory") && data["inventory"].is_object()) {
    for (const auto& [nodeId, entry] : data["inventory"].items()) {
      // Each node's entry is an object; anything else is no node.
      if (!entry.is_object()) continue;
      queue([id = m_id, nodeId = toQ(nodeId), summary = gpuInventorySummary(entry)](HistoryDatabase& db) {
        return w::putGpuSummary(db, id, nodeId, summary);
      }, false);
    }
  }
  queue([id = m_id, round, verdict, message = event.message, at = now()](HistoryDatabase& db) {
    return w::endRound(db, id, round, verdict, message, at);
  });
  flush();
}

void HistoryRecorder::addReport(const QString& path, const QString& kind) {
  queue([id = m_id, path, kind, at = now()](HistoryDatabase& db) { return w::addReport(db, id, path, kind, at); });
}

void HistoryRecorder::setSuggestions(const Json& suggestions) {
  if (!suggestions.is_array()) return;
  queue([id = m_id, suggestions, at = now()](HistoryDatabase& db) { return w::replaceSuggestions(db, id, suggestions, at); });
}

void HistoryRecorder::finish(const std::optional<QString>& reason) {
  if (!m_db || m_finished) return;
  const QString verdict = m_roundVerdict.value_or(QStringLiteral("incomplete"));
  std::optional<QString> why = reason;
  if (!m_roundVerdict) {
    if (!why) why = QStringLiteral("ended without a completion event");
    if (m_round)
      queue([id = m_id, round = *m_round, message = *why, at = now()](HistoryDatabase& db) {
        return w::endRound(db, id, round, QStringLiteral("incomplete"), message, at);
      });
  }
  queue([id = m_id, verdict, why, at = now()](HistoryDatabase& db) { return w::endCampaign(db, id, verdict, why, at); });
  flush();
  m_finished = true;
}

}  // namespace orvane
