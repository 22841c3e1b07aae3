// Cloud readiness of models against a scripted cloud, in virtual time.
#include "cluster/cluster_context.h"
#include "cluster/model_cloud_sync.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/fake_model_cloud.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::await;
using test::FakeModelCloud;
using Model = FakeModelCloud::Model;

const Json kIdle{{"downloaded", false}, {"downloading", false}};

class ModelCloudSyncTest : public ::testing::Test {
 protected:
  QStringList progress;
  ProgressCallback onProgress = [this](const QString& line) { progress << line; };

  FakeModelCloud fake;
  VirtualClock clock;
  A2aClient a2a;
  CloudClient cloud{fake.baseUrl()};
  SshClient ssh;
  ClusterContext context{a2a, cloud, ssh, clock};
  ModelCloudSync sync{context};

  Json ready(const QString& id) { return await(sync.ensureCloudModelReady(id)); }
};

TEST_F(ModelCloudSyncTest, ADownloadedModelIsReadyWithoutASync) {
  fake.add("bert_large", Model{});
  EXPECT_EQ(ready("bert_large"), (Json{{"downloaded", true}}));
  EXPECT_EQ(fake.syncs("bert_large"), 0);
  EXPECT_EQ(clock.now(), Millis(0));
}

TEST_F(ModelCloudSyncTest, RequestsASyncAndPollsEveryFiveSecondsUntilDownloaded) {
  Model model;
  model.status = [](int reads, int syncs) {
    if (syncs == 0) return kIdle;
    if (reads < 4) return Json{{"downloaded", false}, {"downloading", true}, {"progress", 0.5}};
    return Json{{"downloaded", true}, {"downloading", false}};
  };
  fake.add("llama31_8b", model);
  const Json status = ready("llama31_8b");
  EXPECT_TRUE(statusFlag(status, "downloaded"));
  EXPECT_EQ(fake.syncs("llama31_8b"), 1);
  EXPECT_EQ(fake.statusReads("llama31_8b"), 4);
  EXPECT_EQ(clock.now(), Millis(15000));
}

TEST_F(ModelCloudSyncTest, AStatusErrorEndsTheWaitAndIsReturned) {
  Model model;
  model.status = [](int reads, int) {
    return reads == 1 ? Json{{"downloaded", false}, {"downloading", true}}
                      : Json{{"downloaded", false}, {"downloading", false}, {"error", "disk full"}};
  };
  fake.add("llama2_70b", model);
  const Json status = ready("llama2_70b");
  EXPECT_EQ(status["error"], "disk full");
  EXPECT_EQ(fake.syncs("llama2_70b"), 0);  // already downloading, and an error is not re-requested
  EXPECT_EQ(clock.now(), Millis(5000));
}

TEST_F(ModelCloudSyncTest, GivesUpAfterTwentyMinutesWithTheProgressInTheError) {
  Model stuck;
  stuck.status = [](int, int) { return Json{{"downloaded", false}, {"downloading", true}, {"progress", 0.42}}; };
  fake.add("mixtral_8x7b", stuck);
  const Json status = ready("mixtral_8x7b");
  EXPECT_EQ(status["error"], "Timed out waiting for mixtral_8x7b to finish syncing on helvo-cloud (42%)");
  EXPECT_EQ(status["progress"], 0.42);  // the rest of the last status is kept
  EXPECT_EQ(clock.now(), Millis(1200 * 1000));
  EXPECT_EQ(fake.statusReads("mixtral_8x7b"), 1 + 239);  // none starts at the deadline
  EXPECT_EQ(fake.syncs("mixtral_8x7b"), 0);
}

TEST_F(ModelCloudSyncTest, AnIdleCloudIsAskedAgainAtEveryPollUntilTheDeadline) {
  Model idle;
  idle.status = [](int, int) { return kIdle; };
  idle.syncReply = kIdle;
  fake.add("bert_large", idle);
  const Json status = ready("bert_large");
  EXPECT_EQ(status["error"], "Timed out waiting for bert_large to become available on helvo-cloud");
  EXPECT_EQ(fake.syncs("bert_large"), 1 + 239);
}

TEST_F(ModelCloudSyncTest, CloudFailuresAreRaised) {
  try {
    ready("llama31_8b");  // unknown to this cloud: 404
    FAIL() << "no error";
  } catch (const CloudException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("GET /api/v1/model/llama31_8b/status failed: 404"));
  }
}

TEST_F(ModelCloudSyncTest, LocalModelsFirstThenCloudModelsWithTheirOutcomes) {
  QTemporaryDir root;
  QDir().mkpath(root.filePath("bert_large/sub"));
  QFile weights(root.filePath("bert_large/sub/model.safetensors"));
  ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
  weights.close();

  Model arriving;  // idle until asked, then downloaded at the first poll
  arriving.status = [](int, int syncs) { return syncs == 0 ? kIdle : Json{{"downloaded", true}}; };
  fake.add("llama31_8b", arriving);
  Model refused;
  refused.status = [](int, int) { return kIdle; };
  refused.syncReply = Json{{"downloaded", false}, {"error", "  license not accepted "}};
  fake.add("mixtral_8x7b", refused);
  Model busy;
  busy.status = [](int, int) { return Json{{"downloaded", false}, {"downloading", true}}; };
  busy.syncStatusCode = 500;
  fake.add("bert_large", busy);  // never asked: served locally

  const Json result = await(sync.syncModelsToCloud(
      root.path(), {"mixtral_8x7b", "llama2_70b", "bert_large", "llama31_8b", "llama31_8b_training"}, onProgress));

  const Json expected = Json::parse(R"({"success": false, "models": [
      {"model_id": "bert_large", "ready": true, "source": "local"},
      {"model_id": "llama31_8b", "ready": true, "source": "cloud"},
      {"model_id": "llama2_70b", "ready": false,
       "error": "CloudException: GET /api/v1/model/llama2_70b/status failed: 404"},
      {"model_id": "mixtral_8x7b", "ready": false, "error": "license not accepted"}]})");
  EXPECT_EQ(result, expected) << result.dump(2);
  EXPECT_EQ(fake.statusReads("bert_large"), 0);

  EXPECT_EQ(progress.first(), QStringLiteral("bert_large found locally, skipping cloud sync"));
  EXPECT_TRUE(progress.contains("Requesting sync for llama31_8b..."));
  EXPECT_TRUE(progress.contains("Requesting sync for mixtral_8x7b..."));
  EXPECT_FALSE(progress.contains("Requesting sync for llama2_70b..."));  // its status read failed
  const QStringList waits = progress.filter("Waiting for");
  EXPECT_EQ(waits, (QStringList{"Waiting for llama31_8b to be ready on cloud...",
                                "Waiting for llama2_70b to be ready on cloud...",
                                "Waiting for mixtral_8x7b to be ready on cloud..."}));
  EXPECT_TRUE(progress.contains("llama31_8b ready on cloud"));
  EXPECT_TRUE(progress.contains("llama2_70b sync error: CloudException: GET /api/v1/model/llama2_70b/status failed: 404"));
  EXPECT_TRUE(progress.contains("mixtral_8x7b sync failed: license not accepted"));
}

TEST_F(ModelCloudSyncTest, EverythingReadyIsASuccessAndABusyCloudIsNotAskedAgain) {
  Model busy;
  busy.status = [](int reads, int) {
    return reads < 3 ? Json{{"downloaded", false}, {"downloading", true}} : Json{{"downloaded", true}};
  };
  fake.add("llama2_70b", busy);
  const Json result = await(sync.syncModelsToCloud(QString(), {"llama2_70b"}, onProgress));
  EXPECT_EQ(result, Json::parse(R"({"success": true, "models": [
      {"model_id": "llama2_70b", "ready": true, "source": "cloud"}]})"));
  EXPECT_EQ(fake.syncs("llama2_70b"), 0);
}

}  // namespace
}  // namespace orvane
