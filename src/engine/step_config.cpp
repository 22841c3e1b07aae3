#include "engine/step_config.h"

#include "common/errors.h"

namespace orvane {

StepConfigResponse StepConfigResponse::fromJson(const Json& json) {
  auto step = textMember(json, "step");
  if (!step) throw FormatError(QStringLiteral("Step config has no text \"step\""));
  auto tests = json.find("tests");
  if (tests == json.end()) throw FormatError(QStringLiteral("Step config has no \"tests\""));
  return StepConfigResponse{*step, toStringList(*tests, "\"tests\"")};
}

}  // namespace orvane
