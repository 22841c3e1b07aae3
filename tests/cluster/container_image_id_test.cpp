#include "cluster/container_image_id.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const QString kHex = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString kId = QStringLiteral("sha256:") + kHex;

struct Case {
  const char* label;
  QString text;
  std::optional<QString> expected;
};

TEST(ContainerImageIdTest, NormalizationTakesTheFirstCanonicalLine) {
  const Case cases[] = {
      {"plain", kId, kId},
      {"spaces and capitals", QStringLiteral("  SHA256:") + kHex.toUpper() + QStringLiteral("  \n"), kId},
      {"warnings before the id",
       QStringLiteral("WARNING: no swap limit\r\n") + kId + QStringLiteral("\nsha256:") + QString(64, QLatin1Char('f')),
       kId},
      {"63 digits", QStringLiteral("sha256:") + kHex.left(63), std::nullopt},
      {"65 digits", kId + QStringLiteral("0"), std::nullopt},
      {"id inside a longer line", QStringLiteral("Loaded image ID: ") + kId, std::nullopt},
      {"other algorithm", QStringLiteral("sha512:") + kHex, std::nullopt},
      {"empty", QString(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeDockerImageId(c.text), c.expected) << c.label;
}

TEST(ContainerImageIdTest, DockerArchiveManifestNamesTheIdThroughItsConfigFile) {
  const auto manifest = [](const QString& config) {
    return QStringLiteral(R"([{"Config":"%1","RepoTags":["helvo/orvane:nvidia"],"Layers":["l/layer.tar"]}])")
        .arg(config);
  };
  const Case cases[] = {
      {"hex.json", manifest(kHex + QStringLiteral(".json")), kId},
      {"already prefixed", manifest(kId + QStringLiteral(".json")), kId},
      {"upper-case digits", manifest(kHex.toUpper() + QStringLiteral(".json")), kId},
      {"OCI-style blob path without .json", manifest(QStringLiteral("blobs/sha256/") + kHex), std::nullopt},
      {"not a digest", manifest(QStringLiteral("config.json")), std::nullopt},
      {"second image does not count", QStringLiteral(R"([{"Config":"x.json"},{"Config":"%1.json"}])").arg(kHex),
       std::nullopt},
      {"empty list", QStringLiteral("[]"), std::nullopt},
      {"object instead of list", QStringLiteral(R"({"Config":"%1.json"})").arg(kHex), std::nullopt},
      {"Config not a text", QStringLiteral(R"([{"Config":42}])"), std::nullopt},
      {"first element not an object", QStringLiteral(R"(["%1.json"])").arg(kHex), std::nullopt},
      {"not JSON", QStringLiteral("[{\"Config\":"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dockerConfigDigestFromManifestJson(c.text), c.expected) << c.label;
}

TEST(ContainerImageIdTest, OciLayoutNamesTheIdThroughIndexAndManifestBlob) {
  const Case indexCases[] = {
      {"first manifest", QStringLiteral(R"({"schemaVersion":2,"manifests":[{"digest":"%1"},{"digest":"x"}]})").arg(kId),
       kId},
      {"digest not canonical", QStringLiteral(R"({"manifests":[{"digest":"sha256:../../etc"}]})"), std::nullopt},
      {"empty manifests", QStringLiteral(R"({"manifests":[]})"), std::nullopt},
      {"manifests missing", QStringLiteral(R"({"digest":"%1"})").arg(kId), std::nullopt},
      {"a list", QStringLiteral(R"([{"digest":"%1"}])").arg(kId), std::nullopt},
      {"digest a number", QStringLiteral(R"({"manifests":[{"digest":1}]})"), std::nullopt},
      {"garbage", QStringLiteral("\x01\x02"), std::nullopt},
  };
  for (const Case& c : indexCases) EXPECT_EQ(ociManifestDigestFromIndexJson(c.text), c.expected) << c.label;

  const Case blobCases[] = {
      {"config digest", QStringLiteral(R"({"config":{"mediaType":"x","digest":"%1"},"layers":[]})").arg(kId), kId},
      {"config not an object", QStringLiteral(R"({"config":"%1"})").arg(kId), std::nullopt},
      {"config missing", QStringLiteral(R"({"layers":[]})"), std::nullopt},
      {"not JSON", QStringLiteral("{"), std::nullopt},
  };
  for (const Case& c : blobCases) EXPECT_EQ(ociConfigDigestFromManifestBlob(c.text), c.expected) << c.label;
}

TEST(ContainerImageIdTest, MemberNamesMayNotLeaveTheArchive) {
  const struct {
    const char* name;
    bool escapes;
  } cases[] = {
      {"abc.json", false},        {"blobs/sha256/abc", false},
      {"./abc.json", false},      {"dots..inside/a..b.json", false},
      {"/etc/passwd.json", true}, {"../x.json", true},
      {"a/../../x.json", true},   {"a/..", true},
      {"..\\x.json", true},       {"\\x.json", true},
      {"C:x.json", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escapingMemberNameReason(QString::fromLatin1(c.name)).has_value(), c.escapes) << c.name;

  EXPECT_EQ(dockerManifestMemberNames(QStringLiteral(
                R"([{"Config":"a.json","Layers":["l1/layer.tar",7,"l2/layer.tar"]},{"Config":"b.json"},"x"])")),
            (QStringList{QStringLiteral("a.json"), QStringLiteral("l1/layer.tar"), QStringLiteral("l2/layer.tar"),
                         QStringLiteral("b.json")}));
  EXPECT_TRUE(dockerManifestMemberNames(QStringLiteral("{oops")).isEmpty());
}

}  // namespace
}  // namespace orvane
