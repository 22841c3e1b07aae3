#pragma once

#include "history/history_records.h"

#include <QStringList>

#include <variant>

namespace orvane::cli {

// The run history's commands: history, show, compare and baseline. Exit status: 0 done,
// 1 the history file cannot be read (or baseline set refused the run), 2 a usage error, 3 no
// run matches RUN, 4 RUN is a prefix of more than one run.
int runHistoryCommand(const QStringList& arguments);
int runShowCommand(const QStringList& arguments);
int runCompareCommand(const QStringList& arguments);
int runBaselineCommand(const QStringList& arguments);

inline constexpr int kHistoryUnreadable = 1;
inline constexpr int kUnknownRun = 3;
inline constexpr int kAmbiguousRun = 4;

// The recorded run RUN stands for, or the exit status above after an error line that names
// `command`.
std::variant<CampaignRecord, int> readRecordedRun(const QString& command, const QString& run);

}  // namespace orvane::cli
