#include "clients/cloud_client.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/fake_http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::await;
using test::collect;
using test::FakeHttpServer;

const char* kDownload = "/api/v1/container/nvidia/download";

std::string payload(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char('a' + (i * 7) % 26);
  return s;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class DownloadTest : public ::testing::Test {
 protected:
  FakeHttpServer server;
  CloudClient client{server.baseUrl()};
  QTemporaryDir dir;
  QString destination = dir.filePath(QStringLiteral("nested/cache/orvane-nvidia.tar"));

  CloudException failure() {
    try {
      await(client.downloadContainerTarToFile("nvidia", destination));
    } catch (const CloudException& e) {
      return e;
    }
    ADD_FAILURE() << "download did not fail";
    return CloudException({});
  }
};

TEST_F(DownloadTest, WritesTheWholeBodyAndReplacesAnOlderFile) {
  const std::string body = payload(3 << 20);
  server.reply("GET", kDownload, 200, body, "application/x-tar");
  await(client.downloadContainerTarToFile("nvidia", destination));
  EXPECT_EQ(readFile(destination), QByteArray::fromStdString(body));

  server.reply("GET", kDownload, 200, "new", "application/x-tar");
  await(client.downloadContainerTarToFile("nvidia", destination));
  EXPECT_EQ(readFile(destination), QByteArray("new"));
  EXPECT_FALSE(QFile::exists(destination + ".part"));
}

TEST_F(DownloadTest, StatusFailures) {
  server.reply("GET", kDownload, 404, R"({"detail":"nope"})");
  CloudException missing = failure();
  EXPECT_EQ(missing.message(), QStringLiteral("Container tar for nvidia not available on server"));
  EXPECT_EQ(missing.statusCode(), 404);

  server.reply("GET", kDownload, 503, "busy", "text/plain");
  CloudException busy = failure();
  EXPECT_EQ(busy.message(), QStringLiteral("GET container/nvidia/download failed: 503"));
  EXPECT_EQ(busy.statusCode(), 503);
  EXPECT_FALSE(QFile::exists(destination));
  EXPECT_FALSE(QFile::exists(destination + ".part"));
}

TEST_F(DownloadTest, BodyCutOffHalfwayLeavesTheOlderFileAndNoPart) {
  QDir().mkpath(QFileInfo(destination).absolutePath());
  writeFile(destination, "older complete tar");
  server.replyCutOff("GET", kDownload, payload(2 << 20), 1 << 20);
  CloudException cut = failure();
  EXPECT_TRUE(cut.message().startsWith(QStringLiteral("Streaming download for container nvidia failed: ")))
      << cut.message().toStdString();
  EXPECT_FALSE(cut.statusCode().has_value());
  EXPECT_EQ(readFile(destination), QByteArray("older complete tar"));
  EXPECT_FALSE(QFile::exists(destination + ".part"));
}

TEST_F(DownloadTest, UnwritableDestinationIsAStreamingFailure) {
  writeFile(dir.filePath("blocker"), "a file where a directory should be");
  destination = dir.filePath("blocker/orvane-nvidia.tar");
  server.reply("GET", kDownload, 200, "tar", "application/x-tar");
  EXPECT_TRUE(failure().message().startsWith(QStringLiteral("Streaming download for container nvidia failed: ")));
}

TEST(ModelStream, ForwardsEveryChunkInOrder) {
  FakeHttpServer server;
  const std::string body = payload(5 << 20);
  server.reply("GET", "/api/v1/model/llama31_8b/files/weights/part-1.bin", 200, body, "application/octet-stream");
  CloudClient client(server.baseUrl());
  const auto chunks = collect(client.streamModelFile("llama31_8b", "weights/part-1.bin"));
  QByteArray joined;
  for (const QByteArray& chunk : chunks) joined += chunk;
  EXPECT_EQ(joined, QByteArray::fromStdString(body));
  EXPECT_GT(chunks.size(), 1u);
}

TEST(ModelStream, FailsBeforeAnyChunkOnABadStatus) {
  FakeHttpServer server;
  server.reply("GET", "/api/v1/model/m/files/w.bin", 403, "forbidden body", "text/plain");
  CloudClient client(server.baseUrl());
  auto stream = [](CloudClient& c, int& chunks) -> QCoro::Task<> {
    QCORO_FOREACH(const QByteArray& chunk, c.streamModelFile("m", "w.bin")) {
      Q_UNUSED(chunk);
      ++chunks;
    }
  };
  int chunks = 0;
  try {
    await(stream(client, chunks));
    FAIL() << "no error";
  } catch (const CloudException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("GET model file m/w.bin failed: 403"));
    EXPECT_EQ(e.statusCode(), 403);
  }
  EXPECT_EQ(chunks, 0);
}

TEST(ModelStream, ABodyCutOffEndsTheStreamWithAnError) {
  FakeHttpServer server;
  server.replyCutOff("GET", "/api/v1/model/m/files/w.bin", payload(1 << 20), 1000);
  CloudClient client(server.baseUrl());
  EXPECT_THROW(collect(client.streamModelFile("m", "w.bin")), NetworkError);
}

}  // namespace
}  // namespace orvane
