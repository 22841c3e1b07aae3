#pragma once

#include "history/baseline_section.h"
#include "history/rerun_suspects.h"

#include <QString>

#include <optional>
#include <variant>

namespace orvane {

class HistoryRecorder;

// What the desktop reads back from the campaign it has just recorded. Both write what is
// pending first: the latest results decide.

// The nodes to validate again, by the rule of `orvane-cli run --rerun-suspects`, or why there
// are none (also when the history is not being recorded).
std::variant<RerunNodes, QString> rerunSelectionOf(HistoryRecorder& history);

// The campaign against the baseline of its nodes, as the command line's report has it; nothing
// when the campaign is not recorded or recorded no nodes.
std::optional<BaselineSection> baselineSectionOf(HistoryRecorder& history);

}  // namespace orvane
