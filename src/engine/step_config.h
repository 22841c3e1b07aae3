#pragma once

#include "common/json.h"

#include <QString>
#include <QStringList>

namespace orvane {

// The cloud's configuration of one step; informational, the plan is what runs.
struct StepConfigResponse {
  QString step;
  QStringList tests;

  // Raises FormatError when "step" is not a text or "tests" is not a list of texts.
  static StepConfigResponse fromJson(const Json& json);
};

}  // namespace orvane
