#pragma once

#include "common/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// One line of the history list.
struct CampaignSummary {
  QString id;
  QString source;  // "run", "validate" or "desktop"
  QString startedAt;  // ISO 8601, UTC
  std::optional<QString> endedAt;
  QString verdict;  // "pass", "fail" or "incomplete"
  std::optional<QString> endReason;
  int nodes = 0;
  int completedChecks = 0;
  int totalChecks = 0;
  std::optional<QString> reportPath;  // the last PDF written
};

struct NodeRecord {
  QString address;
  QString nodeId;
  Json gpuSummary;  // null when the run ended before the inventory was final
};

struct RoundRecord {
  int round = 1;
  QString startedAt;
  std::optional<QString> endedAt;
  QString verdict;
  QString message;
  int completedChecks = 0;
  int totalChecks = 0;
};

struct StepRecord {
  int round = 1;
  QString stepId;
  QString status;  // "running" until its result
  QString message;
  std::optional<int> completedChecks;
  std::optional<int> plannedChecks;
};

struct CheckRecord {
  int round = 1;
  QString stepId;
  QString node;
  QString testId;
  QString status;
  Json metrics;
  std::optional<double> durationSeconds;
  std::optional<QString> error;
  QString recordedAt;
};

struct BisectionRecord {
  int round = 1;
  QString stepId;
  QString message;
  std::optional<QString> isolatedNode;
};

struct IssueRecord {
  int round = 1;
  QString node;
  QString testId;
  QString error;
};

struct ReportRecord {
  QString path;
  QString kind;  // "pdf" or "markdown"
  QString writtenAt;
};

// Everything kept of one campaign, in the order it happened.
struct CampaignRecord {
  CampaignSummary summary;
  QList<NodeRecord> nodes;
  QList<RoundRecord> rounds;
  QList<StepRecord> steps;
  QList<CheckRecord> checks;
  QList<BisectionRecord> bisections;
  QList<IssueRecord> issues;
  QList<Json> suggestions;
  QList<ReportRecord> reports;
};

}  // namespace orvane
