#include "workflow/run/before_step_sync.h"

#include "common/errors.h"
#include "support/await.h"
#include "support/fake_orvane_api.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

class BeforeStepSyncTest : public testing::Test {
 protected:
  BeforeStepSync makeSync(std::optional<QString> nfsServer = std::nullopt) {
    return BeforeStepSync(api, {[this](const QString& s) { statuses << s; }, [this](const QString& l) { log << l; }},
                          QStringLiteral("/models"), std::move(nfsServer));
  }
  static ReverseStep step(const QString& id) {
    for (const ReverseStep& s : reversePlan())
      if (s.id == id) return s;
    return {};
  }

  VirtualClock clock;
  test::FakeOrvaneApi api{clock};
  QStringList statuses, log;
};

TEST_F(BeforeStepSyncTest, ContainersOnceAndEachModelOnceAcrossTheRun) {
  api.progressLines() = {QStringLiteral("Detecting GPU vendors on nodes...")};
  api.containersFromCloudScript().answer(
      Json{{"success", true}, {"images", {{{"nodes", {{{"skipped", true}}, {{"skipped", true}}}}}}}});
  api.syncModelsScript().answer(Json{{"success", true},
                                     {"models", {{{"model_id", "llama2_70b"}, {"ready", true}, {"source", "local"}},
                                                 {{"model_id", "mixtral_8x7b"}, {"ready", false}, {"error", "gone"}}}}});
  api.transferModelsScript().answer(
      Json{{"success", false},
           {"models", {{{"model_id", "llama2_70b"}, {"success", true}, {"source", "local"}, {"files", 3}},
                       {{"model_id", "llama31_8b"}, {"skipped", true}},
                       {{"success", false}, {"error", "disk full"}}}}});
  BeforeStepSync sync = makeSync(QStringLiteral("10.0.0.1"));

  test::await(sync.run(step(QStringLiteral("R1"))));
  EXPECT_TRUE(api.record()->calls.isEmpty());  // host checks need neither
  test::await(sync.run(step(QStringLiteral("R2"))));
  test::await(sync.run(step(QStringLiteral("R3"))));
  test::await(sync.run(step(QStringLiteral("R4"))));

  EXPECT_EQ(api.record()->count(QStringLiteral("deployContainersFromCloud")), 1);
  // R2's sync and transfer, then R3's for the one model R2 did not bring.
  ASSERT_EQ(api.record()->modelRequests.size(), 4);
  EXPECT_EQ(api.record()->modelRequests[0], QStringList({"llama2_70b", "llama31_8b", "mixtral_8x7b"}));
  EXPECT_EQ(api.record()->modelRequests[2], QStringList({"llama2_70b_lora"}));
  EXPECT_EQ(api.record()->transferTargets[0], QStringLiteral("10.0.0.1"));
  EXPECT_EQ(log.mid(0, 3), QStringList({"Syncing container images before R2...",
                                         "  Detecting GPU vendors on nodes...",
                                         "Container images already loaded (cached)."}));
  EXPECT_TRUE(log.contains(QStringLiteral("Syncing models for R2: llama2_70b, llama31_8b, mixtral_8x7b...")));
  EXPECT_TRUE(log.contains(QStringLiteral("  llama2_70b — ready (local)")));
  EXPECT_TRUE(log.contains(QStringLiteral("  mixtral_8x7b — not available: gone")));
  EXPECT_TRUE(log.contains(QStringLiteral("  llama2_70b — transferred from local (3 files).")));
  EXPECT_TRUE(log.contains(QStringLiteral("  llama31_8b — already on nodes, skipped.")));
  EXPECT_TRUE(log.contains(QStringLiteral("  ? — SKIPPED: disk full")));
  EXPECT_EQ(statuses.last(), QStringLiteral("[2/2] Running R4: Single IP Stress..."));
}

TEST_F(BeforeStepSyncTest, FailuresBecomeLogLinesAndTheRunGoesOn) {
  api.containersFromCloudScript().fail(CloudException(QStringLiteral("down"), 503));
  api.syncModelsScript().fail(StateError(QStringLiteral("no session")));
  api.transferModelsScript().answer(Json{{"success", false}, {"error", "x"}});
  BeforeStepSync sync = makeSync();
  test::await(sync.run(step(QStringLiteral("R2"))));
  EXPECT_TRUE(log.contains(QStringLiteral("Container sync failed: CloudException: down. Proceeding anyway...")));
  EXPECT_TRUE(log.contains(QStringLiteral("Model sync error: Bad state: no session. Proceeding anyway...")));
  EXPECT_TRUE(sync.containersSynced());
  EXPECT_EQ(sync.syncedModels().size(), 3);  // even though nothing arrived

  BeforeStepSync warned = makeSync();
  api.containersFromCloudScript().answer(Json{{"success", false}, {"error", "no tar for amd"}});
  test::await(warned.run(step(QStringLiteral("R2"))));
  EXPECT_TRUE(log.contains(QStringLiteral("Container sync warning: no tar for amd.")));
}

}  // namespace
}  // namespace orvane
