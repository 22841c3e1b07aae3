#include "cluster/tar_image_identity.h"

#include "cluster/container_fixtures.h"
#include "support/await.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

QString idOf(char digit) {
  return QStringLiteral("sha256:") + test::hexDigest(digit);
}

TEST(TarImageIdentityTest, MemberTextIsReadWithinBounds) {
  QTemporaryDir dir;
  const QString tar = dir.filePath(QStringLiteral("a.tar"));
  test::makeTar(tar, {{QStringLiteral("manifest.json"), "[1]\n"},
                      {QStringLiteral("blank.json"), " \n\t"},
                      {QStringLiteral("big.json"), QByteArray(kMaxTarMemberBytes + 1, '{')},
                      {QStringLiteral("sub/x.json"), "x"}});
  const auto read = [](const QString& path, const char* member) {
    return test::await(readTarEntryText(path, QString::fromLatin1(member)));
  };
  EXPECT_EQ(read(tar, "manifest.json"), QStringLiteral("[1]\n"));
  EXPECT_EQ(read(tar, "sub/x.json"), QStringLiteral("x"));
  EXPECT_EQ(read(tar, "missing.json"), std::nullopt);
  EXPECT_EQ(read(tar, "blank.json"), std::nullopt);
  EXPECT_EQ(read(tar, "big.json"), std::nullopt);
  EXPECT_EQ(read(dir.filePath(QStringLiteral("none.tar")), "manifest.json"), std::nullopt);

  // Without a tar program there is nothing to read, and no error either.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", dir.path().toUtf8());
  const std::optional<QString> withoutTar = read(tar, "manifest.json");
  qputenv("PATH", path);
  EXPECT_EQ(withoutTar, std::nullopt);
}

TEST(TarImageIdentityTest, DockerArchiveFirstThenOciLayout) {
  const QString tag = QStringLiteral("helvo/orvane:amd");
  const QByteArray index = QStringLiteral(R"({"manifests":[{"digest":"%1"}]})").arg(idOf('e')).toUtf8();
  const QString blob = QStringLiteral("blobs/sha256/") + test::hexDigest('e');
  const QByteArray manifestBlob = QStringLiteral(R"({"config":{"digest":"%1"}})").arg(idOf('c')).toUtf8();
  const struct {
    const char* label;
    std::vector<std::pair<QString, QByteArray>> members;
    std::optional<QString> id;
  } cases[] = {
      {"docker archive",
       {{QStringLiteral("manifest.json"), test::dockerManifest(test::hexDigest('a') + ".json", tag)}},
       idOf('a')},
      {"docker archive wins over an index",
       {{QStringLiteral("manifest.json"), test::dockerManifest(test::hexDigest('a') + ".json", tag)},
        {QStringLiteral("index.json"), index},
        {blob, manifestBlob}},
       idOf('a')},
      {"OCI layout only", {{QStringLiteral("index.json"), index}, {blob, manifestBlob}}, idOf('c')},
      {"index without its manifest blob", {{QStringLiteral("index.json"), index}}, std::nullopt},
      {"blob-path config and no index",
       {{QStringLiteral("manifest.json"), test::dockerManifest(blob, tag)}},
       std::nullopt},
      {"neither", {{QStringLiteral("repositories"), "{}"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString tar = dir.filePath(QStringLiteral("image.tar"));
    test::makeTar(tar, c.members);
    const TarImageIdentity identity = test::await(imageIdFromTar(tar));
    EXPECT_EQ(identity.id, c.id) << c.label;
    EXPECT_EQ(identity.refusal, std::nullopt) << c.label;
  }
}

}  // namespace
}  // namespace orvane
