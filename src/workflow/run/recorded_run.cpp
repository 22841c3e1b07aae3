#include "workflow/run/recorded_run.h"

#include "history/history_reader.h"
#include "history/history_recorder.h"

namespace orvane {

std::variant<RerunNodes, QString> rerunSelectionOf(HistoryRecorder& history) {
  if (!history.flush() || !history.database())
    return QStringLiteral("the run history is not being recorded, so the failed nodes are not known");
  const auto run = HistoryReader(history.database()->db()).campaign(history.campaignId());
  if (!run) return QStringLiteral("run %1 is not in the run history").arg(history.campaignId());
  return rerunNodes(*run);
}

std::optional<BaselineSection> baselineSectionOf(HistoryRecorder& history) {
  if (!history.flush() || !history.database()) return std::nullopt;
  return baselineSectionFor(history.database()->db(), history.campaignId());
}

}  // namespace orvane
