#pragma once

#include "common/clock.h"
#include "common/json.h"
#include "engine/validation_event.h"
#include "history/history_database.h"

#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace orvane {

// Records one campaign into the run history from its validation events. Writes are batched:
// a batch is written in one transaction once it holds `batchEvents` events, once it has waited
// `interval`, at each step's and round's end, and at finish(). A crash keeps every batch
// written before it. Without a database, or once a write fails, it records nothing.
class HistoryRecorder {
 public:
  struct Limits {
    int batchEvents = 64;
    Millis interval{1000};
  };

  // The recorder of the history file at historyFilePath(). When that file cannot be used, one
  // warning line says so and the recorder records nothing.
  static std::unique_ptr<HistoryRecorder> openDefault(QString campaignId, QString source);

  HistoryRecorder(std::unique_ptr<HistoryDatabase> db, QString campaignId, QString source, Limits limits);
  // Writes what is pending; a campaign not finished stays "incomplete".
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  bool recording() const { return m_db != nullptr; }
  // The file being recorded into, for reading back what is written; null when not recording.
  HistoryDatabase* database() { return m_db.get(); }
  const QString& campaignId() const { return m_id; }

  // Rounds of one campaign share its session id; recording the same round again replaces it.
  void beginRound(int round);
  void setNodes(const QStringList& addresses, const QStringList& nodeIds);
  void onEvent(const ValidationEvent& event);
  // Reports and suggestions may follow the end of the run.
  void addReport(const QString& path, const QString& kind);
  // The campaign's suggestions: the latest list replaces the earlier one.
  void setSuggestions(const Json& suggestions);
  // The verdict is the round's completion status; without a completion event the campaign is
  // "incomplete", with `reason` as why it ended.
  void finish(const std::optional<QString>& reason);
  // Writes the pending batch now; false when recording has stopped.
  bool flush();

 private:
  using Write = std::function<std::optional<QString>(HistoryDatabase&)>;
  void queue(Write write, bool countsAsEvent = true);
  void ensureRound();
  void recordCheck(const ValidationEvent& event);
  void recordCompletion(const ValidationEvent& event);
  void recordProgress(const Json& data);

  std::unique_ptr<HistoryDatabase> m_db;
  QString m_id;
  Limits m_limits;
  std::vector<Write> m_pending;
  int m_pendingEvents = 0;
  // The latest check counts, written once per batch: (round, completed, total).
  std::optional<std::tuple<int, int, int>> m_pendingProgress;
  QTimer m_timer;
  std::optional<int> m_round;
  std::optional<QString> m_roundVerdict;
  bool m_finished = false;
};

}  // namespace orvane
