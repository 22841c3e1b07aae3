#pragma once

#include "history/run_comparison.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace orvane {

// What a report says about its run against the baseline of its node set: status changes both
// ways and metric regressions beyond the threshold, per node. Advisory: the verdict stays.
struct BaselineSection {
  struct Finding {
    QString node;
    QString testId;
    QString change;  // "PASSED → FAILED", "bus_bandwidth_gbps 100 → 80 (-20.0 %)"
  };
  // Absent: no run of these nodes has passed yet.
  std::optional<QString> baselineId;
  QString baselineStartedAt;  // ISO 8601, UTC
  bool setByHand = false;
  double thresholdPercent = 5;
  QList<Finding> statusChanges;
  QList<Finding> regressions;
};

inline constexpr const char* kBaselineHeading = "## Compared with the Baseline";

QString baselineSectionMarkdown(const BaselineSection& section);
// The markdown with the section appended; unchanged when it already has one.
QString appendBaselineSection(const QString& markdown, const BaselineSection& section);

// Run `campaignId` measured against the baseline of its node set, from the history; nothing
// when the run recorded no nodes.
std::optional<BaselineSection> baselineSectionFor(const QSqlDatabase& db, const QString& campaignId,
                                                  double thresholdPercent = 5);

// "2026-12-16T05:20:01.123Z" → "2026-12-16 05:20:01"
QString shortTime(const QString& iso);
// "100 → 80 (-20.0 %)", "0 → 3", "gone (was 4)", "new: 7"
QString metricChangeText(const MetricChange& change);
// "PASSED → FAILED"; a check that did not run is "not run".
QString statusChangeText(const StatusChange& change);

}  // namespace orvane
