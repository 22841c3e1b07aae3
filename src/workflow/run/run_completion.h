#pragma once

#include "engine/validation_event.h"
#include "workflow/page_data.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// What the completion event of a run says.
struct RunCompletion {
  bool passed = false;
  QList<ResolutionIssue> issues;   // one per entry of its "issues"
  std::optional<double> progress;  // clamped to [0, 1]
  // "<completed>/<total> checks" when the event has both counts.
  std::optional<QString> checksText;

  // The event-log line that ends the run.
  QString logLine() const;
};

RunCompletion readCompletion(const ValidationEvent& event);

}  // namespace orvane
