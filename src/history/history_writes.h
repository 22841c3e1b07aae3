#pragma once

#include "common/json.h"

#include "history/history_database.h"

#include <QString>

#include <optional>

// The statements the recorder batches; each returns the error text when it fails.
namespace orvane::history_writes {

using Result = std::optional<QString>;

Result beginCampaign(HistoryDatabase& db, const QString& id, const QString& source, const QString& now);
Result endCampaign(HistoryDatabase& db, const QString& id, const QString& verdict,
                   const std::optional<QString>& reason, const QString& now);
// Starting a round again replaces what an earlier start of it recorded.
Result beginRound(HistoryDatabase& db, const QString& id, int round, const QString& now);
Result endRound(HistoryDatabase& db, const QString& id, int round, const QString& verdict, const QString& message,
                const QString& now);
Result progress(HistoryDatabase& db, const QString& id, int round, int completed, int total);
Result putNode(HistoryDatabase& db, const QString& id, const QString& address, const QString& nodeId);
Result putGpuSummary(HistoryDatabase& db, const QString& id, const QString& nodeId, const Json& summary);

struct StepChange {
  QString stepId;
  QString status;  // "running" for a start
  QString message;
  std::optional<int> completedChecks;
  std::optional<int> plannedChecks;
};
Result putStep(HistoryDatabase& db, const QString& id, int round, const StepChange& step, const QString& now);

struct CheckRow {
  QString stepId;
  QString node;
  QString testId;
  QString status;
  Json metrics;
  std::optional<double> durationSeconds;
  std::optional<QString> error;
};
Result addCheck(HistoryDatabase& db, const QString& id, int round, const CheckRow& check, const QString& now);
Result addBisection(HistoryDatabase& db, const QString& id, int round, const QString& stepId, const QString& message,
                    const std::optional<QString>& isolatedNode, const QString& now);
Result addIssue(HistoryDatabase& db, const QString& id, int round, const QString& node, const QString& testId,
                const QString& error);
Result replaceSuggestions(HistoryDatabase& db, const QString& id, const Json& suggestions, const QString& now);
Result addReport(HistoryDatabase& db, const QString& id, const QString& path, const QString& kind, const QString& now);

}  // namespace orvane::history_writes
