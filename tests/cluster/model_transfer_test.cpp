// Model weights onto a real sshd node: presence checks, local and cloud sources, failures.
#include "cluster/cluster_context.h"
#include "cluster/model_distribution.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/fake_model_cloud.h"
#include "support/node_sandbox.h"
#include "support/qt_printers.h"
#include "support/ssh_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::await;
using test::FakeModelCloud;
using Model = FakeModelCloud::Model;

const QString kNode = QStringLiteral("127.0.0.1");

std::string bytes(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char(seed + (i * 31) % 61);
  return s;
}

void writeFile(const QString& path, const std::string& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(content.data(), qint64(content.size()));
}

std::string readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
}

// Every file below `dir`, hidden ones included, relative and sorted.
QStringList filesBelow(const QString& dir) {
  QStringList files;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(dir).relativeFilePath(it.next());
  files.sort();
  return files;
}

class ModelTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_SSHD();
    server = test::SshServer::instance();
    test::isolateNodeFilesystems(*server);
    context.sshSettings = server->keySettings();
    context.uploadedHosts = {kNode};
    ASSERT_TRUE(onNode("rm -rf /mnt/shared && mkdir -p /mnt/shared/models").success);
  }

  SshResult onNode(const QString& command) {
    return await(ssh.runCommand(command, kNode, server->keySettings(), Millis(20000)));
  }
  QString node(const QString& path) const { return server->nodePath(QStringLiteral("/mnt/shared/models/") + path); }
  Json transfer(const QString& root, const QStringList& ids, std::optional<QString> target = std::nullopt) {
    return await(distribution.transferModels(root, ids, std::move(target), onProgress));
  }
  QString cacheDir(const QString& id) const { return cacheRoot.path() + QStringLiteral("/models/cache/") + id; }

  test::SshServer* server = nullptr;
  QStringList progress;
  ProgressCallback onProgress = [this](const QString& line) { progress << line; };
  QTemporaryDir localRoot;
  QTemporaryDir cacheRoot;

  FakeModelCloud fake;
  VirtualClock clock;
  A2aClient a2a;
  CloudClient cloud{fake.baseUrl()};
  SshClient ssh;
  ClusterContext context{a2a, cloud, ssh, clock};
  ModelDistribution distribution{context, [this](const QString& id) { return cacheDir(id); }};
};

TEST_F(ModelTransferTest, LocalFilesLandUnderTheirNamesAndASecondRunSkips) {
  const std::string weights = bytes(3 << 20, 'a');
  writeFile(localRoot.filePath("bert_large/model.safetensors"), weights);
  writeFile(localRoot.filePath("bert_large/config.json"), "{}");
  writeFile(localRoot.filePath("bert_large/tok/it's vocab.txt"), "vocab");
  writeFile(localRoot.filePath("bert_large/.cache/stale.bin"), "stale");
  writeFile(localRoot.filePath("bert_large/model.safetensors.metadata"), "meta");

  const Json first = transfer(localRoot.path(), {"bert_large", "bert_large_training"});
  EXPECT_EQ(first, Json::parse(R"({"success": true, "models": [
      {"model_id": "bert_large", "success": true, "files": 3, "source": "local"}]})"))
      << first.dump(2);
  EXPECT_EQ(filesBelow(node("bert_large")), (QStringList{"config.json", "model.safetensors", "tok/it's vocab.txt"}));
  EXPECT_EQ(readFile(node("bert_large/model.safetensors")), weights);
  EXPECT_EQ(readFile(node("bert_large/tok/it's vocab.txt")), "vocab");
  EXPECT_TRUE(progress.contains("Uploading bert_large from local storage (3 files)..."));
  EXPECT_EQ(fake.statusReads("bert_large"), 0);

  progress.clear();
  const Json second = transfer(localRoot.path(), {"bert_large"});
  EXPECT_EQ(second, Json::parse(R"({"success": true, "models": [
      {"model_id": "bert_large", "success": true, "skipped": true}]})"));
  EXPECT_EQ(progress, (QStringList{"Checking model presence on nodes...", "bert_large already on all nodes (cached)"}));
}

TEST_F(ModelTransferTest, TheLibraryPathWritesTheSameFiles) {
  writeFile(localRoot.filePath("mixtral_8x7b/consolidated.00.pt"), bytes(1 << 20, 'm'));
  // A password selects the in-process SSH library for "localhost"; the key logs in.
  context.sshSettings = {QStringLiteral("root"), QStringLiteral("wrong"), server->port(), server->identityFile()};
  const Json result = transfer(localRoot.path(), {"mixtral_8x7b"}, QStringLiteral("localhost"));
  EXPECT_TRUE(result["success"].get<bool>()) << result.dump(2);
  EXPECT_EQ(readFile(node("mixtral_8x7b/consolidated.00.pt")), bytes(1 << 20, 'm'));
}

TEST_F(ModelTransferTest, WeightsUnderAnAliasDirectoryCountAndTheCanonicalNameIsLinked) {
  ASSERT_TRUE(onNode("mkdir -p /mnt/shared/models/llama-3.1-8b/sub && echo w > "
                     "/mnt/shared/models/llama-3.1-8b/sub/model.safetensors")
                  .success);
  const Json result = transfer(QString(), {"llama31_8b"});
  EXPECT_EQ(result["models"][0], (Json{{"model_id", "llama31_8b"}, {"success", true}, {"skipped", true}}));
  EXPECT_EQ(onNode("readlink /mnt/shared/models/llama31_8b").stdOut, QStringLiteral("/mnt/shared/models/llama-3.1-8b"));
  EXPECT_EQ(fake.statusReads("llama31_8b"), 0);
}

TEST_F(ModelTransferTest, OneFileFailingOnTheNodeGivesOneEntryAndNoSummary) {
  writeFile(localRoot.filePath("bert_large/a.bin"), "a");
  writeFile(localRoot.filePath("bert_large/b.json"), "b");
  writeFile(localRoot.filePath("bert_large/sub/c.bin"), "c");
  // A plain file where the node needs a directory.
  ASSERT_TRUE(onNode("mkdir -p /mnt/shared/models/bert_large && echo x > /mnt/shared/models/bert_large/sub").success);

  const Json result = transfer(localRoot.path(), {"bert_large"});
  ASSERT_EQ(result["models"].size(), 1u) << result.dump(2);
  const Json& entry = result["models"][0];
  EXPECT_FALSE(result["success"].get<bool>());
  EXPECT_EQ(entry["model_id"], "bert_large");
  EXPECT_EQ(entry["filename"], "sub/c.bin");
  EXPECT_EQ(entry["node"], "127.0.0.1");
  EXPECT_FALSE(entry["success"].get<bool>());
  EXPECT_TRUE(entry["error"].get<std::string>().find("mkdir") != std::string::npos) << entry.dump();
  EXPECT_EQ(filesBelow(node("bert_large")), (QStringList{"a.bin", "b.json", "sub"}));
}

TEST_F(ModelTransferTest, LocalNamesThatWouldClimbOutOnTheNodeAreRefused) {
  writeFile(localRoot.filePath("bert_large/w.bin"), "w");
  // A legal name here; with "\" read as a separator it would climb out of the model directory.
  writeFile(localRoot.filePath("bert_large/sub\\..\\..\\..\\escaped.bin"), "x");
  const Json result = transfer(localRoot.path(), {"bert_large"});
  EXPECT_EQ(result["models"], Json::parse(R"([{"model_id": "bert_large", "filename": "sub/../../../escaped.bin",
      "node": "127.0.0.1", "success": false,
      "error": "Refused sub/../../../escaped.bin: the file name leads outside the model directory"}])"));
  EXPECT_FALSE(QFile::exists(server->nodePath("/mnt/shared/escaped.bin")));
  EXPECT_EQ(onNode("find /mnt -name '*escaped*'").stdOut, QString());
}

TEST_F(ModelTransferTest, AGivenTargetIsTheOnlyOneCheckedAndAnUnreachableOneFailsPerFile) {
  writeFile(localRoot.filePath("bert_large/a.bin"), "a");
  writeFile(localRoot.filePath("bert_large/b.bin"), "b");
  // Nothing listens on 127.0.0.2: presence is false, then every file fails with ssh's text.
  const Json result = transfer(localRoot.path(), {"bert_large"}, QStringLiteral("127.0.0.2"));
  ASSERT_EQ(result["models"].size(), 2u) << result.dump(2);
  EXPECT_EQ(result["models"][0]["filename"], "a.bin");
  EXPECT_EQ(result["models"][1]["filename"], "b.bin");
  for (const Json& entry : result["models"]) {
    EXPECT_EQ(entry["node"], "127.0.0.2");
    EXPECT_TRUE(entry["error"].get<std::string>().find("onnection refused") != std::string::npos) << entry.dump();
  }
  EXPECT_FALSE(QFileInfo::exists(node("bert_large")));  // the uploaded node was left alone

  context.uploadedHosts.clear();
  try {
    transfer(localRoot.path(), {"bert_large"});
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: No target IPs for model transfer.");
  }
}

TEST_F(ModelTransferTest, CloudFilesGoThroughTheCacheOnceAndOnToTheNode) {
  const std::string shard = bytes(2 << 20, 's');
  Model model;
  model.status = [](int, int syncs) {
    return syncs == 0 ? Json{{"downloaded", false}, {"downloading", false}} : Json{{"downloaded", true}};
  };
  model.syncReply = Json{{"downloaded", false}, {"downloading", true}};
  model.files = {{"config.json", "{\"layers\": 80}"},
                 {"weights/model-00001.safetensors", shard},
                 {".gitattributes", "hidden"},
                 {"weights/model-00001.safetensors.metadata", "meta"}};
  fake.add("llama2_70b", model);
  ASSERT_TRUE(onNode("mkdir -p /mnt/shared/models/llama2_70b/.cache && echo junk > "
                     "/mnt/shared/models/llama2_70b/.cache/junk")
                  .success);

  const Json first = transfer(QString(), {"llama2_70b"});
  EXPECT_EQ(first, Json::parse(R"({"success": true, "models": [
      {"model_id": "llama2_70b", "success": true, "files": 2, "source": "cloud"}]})"))
      << first.dump(2);
  EXPECT_EQ(filesBelow(cacheDir("llama2_70b")), (QStringList{"config.json", "weights/model-00001.safetensors"}));
  EXPECT_EQ(filesBelow(node("llama2_70b")), (QStringList{"config.json", "weights/model-00001.safetensors"}));
  EXPECT_EQ(readFile(node("llama2_70b/weights/model-00001.safetensors")), shard);
  EXPECT_EQ(fake.downloads("llama2_70b", "weights/model-00001.safetensors"), 1);
  EXPECT_EQ(fake.downloads("llama2_70b", ".gitattributes"), 0);
  EXPECT_EQ(fake.syncs("llama2_70b"), 1);  // the pre-request; readiness found it downloaded
  EXPECT_TRUE(progress.contains("llama2_70b downloaded to GUI (2 new, 0 cached)"));
  EXPECT_TRUE(progress.contains("Transferring llama2_70b to 127.0.0.1 (2 files)..."));

  // Present on the node: nothing moves.
  EXPECT_EQ(transfer(QString(), {"llama2_70b"})["models"][0]["skipped"], true);

  // Gone from the node: served again from the workstation cache, not downloaded again.
  ASSERT_TRUE(onNode("rm -rf /mnt/shared/models/llama2_70b").success);
  progress.clear();
  const Json third = transfer(QString(), {"llama2_70b"});
  EXPECT_EQ(third["models"][0]["files"], 2);
  EXPECT_EQ(fake.downloads("llama2_70b", "weights/model-00001.safetensors"), 1);
  EXPECT_TRUE(progress.contains("llama2_70b downloaded to GUI (0 new, 2 cached)"));
  EXPECT_EQ(readFile(node("llama2_70b/weights/model-00001.safetensors")), shard);
}

TEST_F(ModelTransferTest, ListedNamesOutsideTheModelDirectoryAreRefusedBeforeAnyDownload) {
  Model model;
  model.files = {{"model.safetensors", "w"}};
  model.listedOnly = {"/tmp/orvane-escape.bin", "sub\\..\\..\\escape.bin"};
  fake.add("mixtral_8x7b", model);
  const Json result = transfer(QString(), {"mixtral_8x7b"});
  EXPECT_FALSE(result["success"].get<bool>());
  EXPECT_EQ(result["models"], Json::parse(R"([
      {"model_id": "mixtral_8x7b", "filename": "/tmp/orvane-escape.bin", "success": false,
       "error": "Failed to download /tmp/orvane-escape.bin from cloud: the file name leads outside the model directory"},
      {"model_id": "mixtral_8x7b", "filename": "sub\\..\\..\\escape.bin", "success": false,
       "error": "Failed to download sub\\..\\..\\escape.bin from cloud: the file name leads outside the model directory"}
      ])")) << result.dump(2);
  EXPECT_EQ(fake.filePaths(), std::vector<std::string>{"/api/v1/model/mixtral_8x7b/files/model.safetensors"});
  EXPECT_EQ(filesBelow(cacheRoot.path()), QStringList{"models/cache/mixtral_8x7b/model.safetensors"});
  EXPECT_FALSE(QFileInfo::exists(node("mixtral_8x7b")));  // a failed download sends nothing
  EXPECT_FALSE(QFile::exists("/tmp/orvane-escape.bin"));
}

TEST_F(ModelTransferTest, ABrokenDownloadLeavesNothingUnderItsNameAndIsRetriedNextTime) {
  Model model;
  model.files = {{"config.json", "{}"}, {"model.safetensors", bytes(1 << 20, 'w')}};
  model.cutOff = {"model.safetensors"};
  fake.add("bert_large", model);
  const Json result = transfer(QString(), {"bert_large"});
  ASSERT_EQ(result["models"].size(), 1u) << result.dump(2);
  const Json& entry = result["models"][0];
  EXPECT_EQ(entry["filename"], "model.safetensors");
  EXPECT_TRUE(entry["error"].get<std::string>().rfind("Failed to download model.safetensors from cloud: ", 0) == 0)
      << entry.dump();
  EXPECT_EQ(filesBelow(cacheDir("bert_large")), QStringList{"config.json"});
  EXPECT_FALSE(QFileInfo::exists(node("bert_large")));
  // Counts are requests, not transfers: Qt's HTTP stack may resend a GET whose connection
  // dropped before a reply arrived, which a busy machine can turn the cut into.
  const int brokenAttempts = fake.downloads("bert_large", "model.safetensors");
  ASSERT_GE(brokenAttempts, 1);

  FakeModelCloud::Model healed = model;
  healed.cutOff.clear();
  fake.add("bert_large", healed);
  EXPECT_TRUE(transfer(QString(), {"bert_large"})["success"].get<bool>());
  EXPECT_EQ(fake.downloads("bert_large", "config.json"), 1);
  EXPECT_GT(fake.downloads("bert_large", "model.safetensors"), brokenAttempts);  // fetched again
}

TEST_F(ModelTransferTest, CloudModelsThatCannotServeFailWithTheirReasons) {
  Model onlyConfig;
  onlyConfig.files = {{"config.json", "{}"}, {".hidden.safetensors", "w"}};
  fake.add("bert_large", onlyConfig);
  Model empty;
  fake.add("llama31_8b", empty);
  Model failing;
  failing.status = [](int, int) { return Json{{"downloaded", false}, {"downloading", false}}; };
  failing.syncReply = Json{{"downloaded", false}, {"error", "upstream 403"}};
  fake.add("llama2_70b", failing);
  // mixtral_8x7b is unknown to this cloud: its status read fails.

  const Json result = transfer(localRoot.path(), {"mixtral_8x7b", "llama2_70b", "llama31_8b", "bert_large"});
  const Json expected = Json{
      {"success", false},
      {"models",
       Json::array(
           {Json{{"model_id", "bert_large"},
                 {"success", false},
                 {"error", "helvo-cloud listed files for bert_large, but no model weight files were available."}},
            Json{{"model_id", "llama31_8b"}, {"success", false}, {"error", "No files listed on helvo-cloud"}},
            Json{{"model_id", "llama2_70b"}, {"success", false}, {"error", "upstream 403"}},
            Json{{"model_id", "mixtral_8x7b"},
                 {"success", false},
                 {"error", "Failed to reach helvo-cloud model API: CloudException: GET "
                           "/api/v1/model/mixtral_8x7b/status failed: 404"}}})}};
  EXPECT_EQ(result, expected) << result.dump(2);
  EXPECT_EQ(fake.downloads("bert_large", ".hidden.safetensors"), 0);
}

}  // namespace
}  // namespace orvane
