#include "common/errors.h"
#include "engine/step_config.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(StepConfigResponse, ReadsStepAndTests) {
  const auto config = StepConfigResponse::fromJson(Json::parse(R"({"step":"health.1","tests":["a","b"],"x":1})"));
  EXPECT_EQ(config.step, QStringLiteral("health.1"));
  EXPECT_EQ(config.tests, (QStringList{"a", "b"}));
}

TEST(StepConfigResponse, RefusesMissingOrMistypedMembers) {
  for (const char* bad : {R"({"tests":["a"]})", R"({"step":"s"})", R"({"step":1,"tests":[]})",
                          R"({"step":"s","tests":"a"})", R"({"step":"s","tests":["a",2]})",
                          R"({"step":"s","tests":null})"})
    EXPECT_THROW(StepConfigResponse::fromJson(Json::parse(bad)), FormatError) << bad;
}

}  // namespace
}  // namespace orvane
