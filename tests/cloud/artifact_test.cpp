#include "cloud_process.h"

#include "clients/cloud_client.h"
#include "common/errors.h"
#include "support/await.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

namespace orvane {
namespace {

using test::await;
using test::CloudProcess;
using test::collect;
using test::eventually;
using Clock = std::chrono::steady_clock;

constexpr double kSyncSeconds = 0.5;

QByteArray pattern(int size, int seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  quint32 x = quint32(seed) * 2654435761u + 1;
  for (int i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::string sha256Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// tars/ with two vendor images and files that are not images; models/ with one model, an
// inside link, a link out of the model and a model directory that is a link out of models/.
struct ArtifactDirs {
  ArtifactDirs() {
    writeFile(tars("orvane-nvidia.tar"), pattern(5 << 20, 1));
    writeFile(tars("orvane-amd.tar"), pattern(1000, 2));
    writeFile(tars("notes.txt"), "not an image");
    writeFile(tars("orvane-.tar"), "no vendor");
    writeFile(model("model.safetensors"), pattern(3 << 20, 3));
    writeFile(model("sub/config.json"), R"({"layers":32})");
    writeFile(root.filePath("outside/secret"), "top secret");
    QFile::link("model.safetensors", model("link-inside"));
    QFile::link("../../outside/secret", model("leak"));
    QFile::link(root.filePath("outside"), root.filePath("models/escape"));
  }
  QString tars(const QString& name = {}) const { return root.filePath("tars/" + name); }
  QString models() const { return root.filePath("models"); }
  QString model(const QString& name) const { return root.filePath("models/llama31_8b/" + name); }

  QTemporaryDir root;
};

class CloudArtifactTest : public ::testing::Test {
 protected:
  ArtifactDirs dirs;
  CloudProcess cloud{{"--tars", dirs.tars(), "--models", dirs.models(), "--sync-delay", QString::number(kSyncSeconds)}};
  CloudClient client{cloud.baseUrl()};
  QTemporaryDir downloads;
};

TEST_F(CloudArtifactTest, ContainerSyncMovesFromMissingThroughDownloadingToAvailable) {
  const Json catalog = await(client.getContainerStatus())["containers"];
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[0]["vendor"], "amd");
  EXPECT_EQ(catalog[1]["vendor"], "nvidia");
  EXPECT_EQ(catalog[1]["container_id"], "nvidia");
  EXPECT_EQ(catalog[1]["size_bytes"], 5 << 20);
  for (const Json& entry : catalog) {
    EXPECT_EQ(entry["available"], false);
    EXPECT_EQ(entry["downloading"], false);
  }

  // Not synced yet: the download is refused and leaves no file behind.
  const QString target = downloads.filePath("cache/nvidia/orvane-nvidia.tar");
  try {
    await(client.downloadContainerTarToFile("nvidia", target));
    FAIL() << "an unsynced tar was served";
  } catch (const CloudException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Container tar for nvidia not available on server"));
    EXPECT_EQ(e.statusCode(), 404);
  }
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_FALSE(QFile::exists(target + ".part"));

  const auto requested = Clock::now();
  Json state = await(client.startContainerSync("nvidia"));
  EXPECT_EQ(state["available"], false);
  EXPECT_EQ(state["downloading"], true);
  // Asking again while it runs does not start over.
  const double progress = await(client.startContainerSync("nvidia"))["progress"];
  EXPECT_GE(progress, state["progress"].get<double>());

  ASSERT_TRUE(eventually([&] { return (state = await(client.getContainerInfo("nvidia")))["available"] == true; }));
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - requested).count(), kSyncSeconds);
  EXPECT_EQ(state["downloading"], false);
  EXPECT_EQ(state["progress"], 1.0);
  const Json after = await(client.getContainerStatus())["containers"];
  EXPECT_EQ(after[0]["available"], false) << "only the synced vendor is available";
  EXPECT_EQ(after[1]["available"], true);

  // An id the catalog lacks answers with a reason instead of waiting forever.
  for (const Json& unknown : {await(client.getContainerInfo("intel")), await(client.startContainerSync("intel"))}) {
    EXPECT_EQ(unknown["available"], false);
    EXPECT_EQ(unknown["downloading"], false);
    EXPECT_EQ(unknown["error"], "No container image for intel on helvo-cloud");
  }
  EXPECT_THROW(await(client.downloadContainerTarToFile("intel", target)), CloudException);
}

TEST_F(CloudArtifactTest, DownloadsStreamTheTarByteForByteAlsoInParallel) {
  await(client.startContainerSync("nvidia"));
  ASSERT_TRUE(eventually([&] { return await(client.getContainerInfo("nvidia"))["available"] == true; }));

  const QString target = downloads.filePath("cache/nvidia/orvane-nvidia.tar");
  await(client.downloadContainerTarToFile("nvidia", target));
  EXPECT_TRUE(readFile(target) == readFile(dirs.tars("orvane-nvidia.tar")));

  // Several clients at once each get the whole file.
  const std::string expected = readFile(dirs.tars("orvane-nvidia.tar")).toStdString();
  std::vector<std::thread> threads;
  std::atomic<int> intact{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      auto reply = cloud.http()->Get("/api/v1/container/nvidia/download");
      if (reply && reply->status == 200 && reply->body == expected) ++intact;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(intact, 6);
}

// Every listing publishes the digest of the bytes it serves, and a file replaced in place is
// hashed again rather than answered from the cache.
TEST_F(CloudArtifactTest, ListingsPublishTheSha256OfTheServedFiles) {
  const Json catalog = await(client.getContainerStatus())["containers"];
  ASSERT_EQ(catalog.size(), 2u);
  for (const Json& entry : catalog) {
    const QString tar = dirs.tars(QString::fromStdString(entry["tar_name"].get<std::string>()));
    EXPECT_EQ(entry["sha256"], sha256Hex(readFile(tar))) << entry.dump();
  }
  EXPECT_EQ(await(client.startContainerSync("nvidia"))["sha256"], catalog[1]["sha256"]);
  ASSERT_TRUE(eventually([&] { return await(client.getContainerInfo("nvidia"))["available"] == true; }));
  QByteArray served;
  {
    const QString target = downloads.filePath("orvane-nvidia.tar");
    await(client.downloadContainerTarToFile("nvidia", target));
    served = readFile(target);
  }
  EXPECT_EQ(await(client.getContainerInfo("nvidia"))["sha256"], sha256Hex(served));

  await(client.startModelSync("llama31_8b"));
  ASSERT_TRUE(eventually([&] { return await(client.getModelStatus("llama31_8b"))["downloaded"] == true; }));
  const auto listed = [&] {
    std::map<std::string, Json> byName;
    const Json listing = await(client.listModelFiles("llama31_8b"));
    for (const Json& f : listing["files"]) byName[f["filename"].get<std::string>()] = f["sha256"];
    return byName;
  };
  std::map<std::string, Json> digests = listed();
  for (const char* name : {"model.safetensors", "sub/config.json", "link-inside"}) {
    QByteArray body;
    for (const QByteArray& chunk : collect(client.streamModelFile("llama31_8b", name))) body += chunk;
    EXPECT_EQ(digests[name], sha256Hex(body)) << name;
  }

  // The same size, new bytes: the modification time alone tells the cache it is stale.
  const QByteArray replaced = pattern(3 << 20, 4);
  writeFile(dirs.model("model.safetensors"), replaced);
  QFile(dirs.model("model.safetensors"))
      .setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
  EXPECT_EQ(listed()["model.safetensors"], sha256Hex(replaced));
}

// Peak resident memory of a process, from /proc.
long peakResidentKb(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(CloudStreaming, ALargeTarNeverSitsInMemory) {
  QTemporaryDir tars;
  constexpr qint64 kSize = 512ll << 20;
  {
    QFile sparse(tars.filePath("orvane-nvidia.tar"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(kSize));
  }
  CloudProcess cloud{{"--tars", tars.path(), "--sync-delay", "0"}};
  auto http = cloud.http();
  ASSERT_EQ(http->Post("/api/v1/container/nvidia/sync", "{}", "application/json")->status, 200);
  qint64 received = 0;
  auto reply = http->Get("/api/v1/container/nvidia/download", [&](const char*, size_t n) {
    received += qint64(n);
    return true;
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(received, kSize);
  const long peak = peakResidentKb(cloud.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "peak resident " << peak << " kB while serving a 512 MiB file";
}

TEST_F(CloudArtifactTest, ModelSyncThenListingAndStreamedFiles) {
  Json status = await(client.getModelStatus("llama31_8b"));
  EXPECT_EQ(status["downloaded"], false);
  EXPECT_EQ(status["downloading"], false);
  EXPECT_EQ(status["progress"], 0.0);
  EXPECT_THROW(await(client.listModelFiles("llama31_8b")), CloudException) << "listed before the sync";

  status = await(client.startModelSync("llama31_8b"));
  EXPECT_EQ(status["downloading"], true);
  std::vector<double> progress{status["progress"].get<double>()};
  ASSERT_TRUE(eventually([&] {
    status = await(client.getModelStatus("llama31_8b"));
    progress.push_back(status["progress"]);
    return status["downloaded"] == true;
  }));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LT(progress.front(), 1.0);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_EQ(status["downloading"], false);

  // The link out of the model is not listed; the link inside is.
  const Json files = await(client.listModelFiles("llama31_8b"))["files"];
  std::vector<std::string> names;
  for (const Json& f : files) names.push_back(f["filename"]);
  EXPECT_EQ(names, (std::vector<std::string>{"link-inside", "model.safetensors", "sub/config.json"}));
  EXPECT_EQ(files[1]["size_bytes"], 3 << 20);

  for (const char* name : {"model.safetensors", "sub/config.json"}) {
    QByteArray joined;
    for (const QByteArray& chunk : collect(client.streamModelFile("llama31_8b", name))) joined += chunk;
    EXPECT_TRUE(joined == readFile(dirs.model(name))) << name;
  }

  const Json unknown = await(client.getModelStatus("mixtral_8x7b"));
  EXPECT_EQ(unknown["downloaded"], false);
  EXPECT_EQ(unknown["error"], "Model mixtral_8x7b is not available on helvo-cloud");
  EXPECT_EQ(await(client.startModelSync("mixtral_8x7b"))["error"], unknown["error"]);
}

TEST_F(CloudArtifactTest, PathsLeavingTheModelDirectoryAreRefused) {
  await(client.startModelSync("llama31_8b"));
  ASSERT_TRUE(eventually([&] { return await(client.getModelStatus("llama31_8b"))["downloaded"] == true; }));

  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/api/v1/model/llama31_8b/files/../../outside/secret", 403},
      {"/api/v1/model/llama31_8b/files/%2e%2e/%2e%2e/outside/secret", 403},
      {"/api/v1/model/llama31_8b/files/..%2F..%2Foutside%2Fsecret", 403},
      {"/api/v1/model/llama31_8b/files/sub/../model.safetensors", 403},
      {"/api/v1/model/llama31_8b/files//etc/passwd", 403},
      {"/api/v1/model/llama31_8b/files/%2Fetc%2Fpasswd", 403},
      {"/api/v1/model/llama31_8b/files/leak", 403},
      {"/api/v1/model/../files/outside/secret", 403},
      {"/api/v1/model/escape/files/secret", 403},
      {"/api/v1/model/escape/files", 403},
      {"/api/v1/model/llama31_8b/files/missing.bin", 404},
      {"/api/v1/model/llama31_8b/files/sub", 404},
      {"/api/v1/model/llama31_8b/files/link-inside", 200},
  };
  auto http = cloud.http();
  for (const Case& c : cases) {
    auto reply = http->Get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path << ": " << reply->body.substr(0, 200);
    EXPECT_EQ(reply->body.find("top secret"), std::string::npos) << c.path;
  }
  // The app's own client cannot be talked into it either.
  EXPECT_THROW(collect(client.streamModelFile("llama31_8b", "../../outside/secret")), CloudException);
  EXPECT_THROW(collect(client.streamModelFile("escape", "secret")), CloudException);
}

}  // namespace
}  // namespace orvane
