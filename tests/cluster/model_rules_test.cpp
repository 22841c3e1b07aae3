// The pure rules of model distribution: catalog, aliases, file filters, paths, commands.
#include "cluster/model_catalog.h"
#include "cluster/model_commands.h"
#include "cluster/model_files.h"
#include "common/errors.h"
#include "common/file_chunks.h"
#include "support/await.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

void writeFile(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs a remote command text in a local bash, the way a node's login shell would.
QString runLocally(const QString& command) {
  QProcess bash;
  bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command});
  bash.waitForFinished(10000);
  return QString::fromUtf8(bash.readAllStandardOutput()).trimmed();
}

TEST(ModelCatalogTest, RequestedIdsAreFilteredAndOrderedByTheCatalog) {
  EXPECT_EQ(modelCatalog(), (QStringList{"bert_large", "llama31_8b", "llama2_70b", "mixtral_8x7b"}));
  const struct {
    QStringList requested;
    QStringList expected;
  } cases[] = {
      {{"mixtral_8x7b", "bert_large"}, {"bert_large", "mixtral_8x7b"}},
      {{"llama31_8b_train", "gpt2", "llama2_70b"}, {"llama2_70b"}},
      {{"LLAMA31_8B"}, {}},
      {{}, {}},
      {{"bert_large", "bert_large"}, {"bert_large"}},
  };
  for (const auto& c : cases) EXPECT_EQ(catalogModelsIn(c.requested), c.expected) << c.requested.join(',').toStdString();
}

TEST(ModelCatalogTest, DirectoryNamesAreTheIdThenItsAliases) {
  EXPECT_EQ(modelDirectoryNames("llama31_8b"), (QStringList{"llama31_8b", "llama-3.1-8b"}));
  EXPECT_EQ(modelDirectoryNames("llama2_70b"), (QStringList{"llama2_70b", "llama2-70b"}));
  EXPECT_EQ(modelDirectoryNames("bert_large"), (QStringList{"bert_large"}));
}

TEST(ModelCatalogTest, WeightFilesByEnding) {
  const struct {
    const char* name;
    bool weight;
  } cases[] = {
      {"model-00001-of-00004.safetensors", true}, {"pytorch_model.bin", true}, {"MODEL.PT", true},
      {"ckpt.pth", true}, {"q4.gguf", true}, {"flax.msgpack", true}, {"rust_model.ot", true}, {"tf_model.h5", true},
      {"config.json", false}, {"tokenizer.model", false}, {"weights.bin.metadata", false}, {"binary", false},
      {"model.safetensors.index.json", false}, {"x.h5.part", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isModelWeightFile(c.name), c.weight) << c.name;
}

TEST(ModelCatalogTest, TransferableCloudFiles) {
  const struct {
    const char* name;
    bool transferable;
  } cases[] = {
      {"config.json", true},       {"weights/model.safetensors", true}, {".gitattributes", false},
      {"sub/.hidden/x.bin", false}, {".cache/huggingface/x.bin", false}, {"x.bin.metadata", false},
      {"a.metadata.bin", true},    {"../escape.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTransferableCloudFile(c.name), c.transferable) << c.name;
}

TEST(ModelCatalogTest, ListedNamesMayNotLeaveTheModelDirectory) {
  const struct {
    QString name;
    bool safe;
  } cases[] = {
      {"model.safetensors", true},
      {"nested/dir/w.bin", true},
      {"name with spaces 'and quotes'.bin", true},
      {"/etc/cron.d/evil", false},
      {"../../outside.bin", false},
      {"a/../../b.bin", false},
      {"a/..", false},
      {"./w.bin", false},
      {"a//b.bin", false},
      {"dir/", false},
      {"", false},
      {"a\\..\\..\\b.bin", false},
      {"\\\\server\\share\\x.bin", false},
      {"C:evil.bin", false},
      {QStringLiteral("w") + QChar(0) + QStringLiteral(".bin"), false},
      {"..bin", true},
  };
  for (const auto& c : cases) {
    const auto safe = safeModelRelativePath(c.name);
    EXPECT_EQ(safe.has_value(), c.safe) << c.name.toStdString();
    if (safe) EXPECT_EQ(*safe, c.name);
  }
}

TEST(ModelCatalogTest, NonEmptyString) {
  EXPECT_EQ(nonEmptyString(Json("  boom \n")), QStringLiteral("boom"));
  EXPECT_EQ(nonEmptyString(Json("   ")), std::nullopt);
  EXPECT_EQ(nonEmptyString(Json()), std::nullopt);
  EXPECT_EQ(nonEmptyString(Json(42)), QStringLiteral("42"));
}

TEST(ModelFilesTest, LocalRootAndRelativePaths) {
  EXPECT_EQ(localModelRoot("  "), std::nullopt);
  EXPECT_EQ(localModelRoot("~/models"), QDir::homePath() + "/models");
  EXPECT_EQ(localModelRoot(" /data/models "), QStringLiteral("/data/models"));
  EXPECT_EQ(relativeModelPath("/data/m", "/data/m/sub/w.bin"), QStringLiteral("sub/w.bin"));
  EXPECT_EQ(relativeModelPath("C:\\m", "C:\\m\\sub\\w.bin"), QStringLiteral("sub/w.bin"));
}

TEST(ModelFilesTest, TransferableLocalFilesSkipHiddenAndMetadata) {
  QTemporaryDir root;
  const QString dir = root.filePath("llama-3.1-8b");
  for (const char* name : {"b.safetensors", "a/config.json", "a/deep/er/x.bin", "z.bin.metadata", ".hidden.bin",
                           ".cache/huggingface/w.bin", "sub/.git/objects/o", "tokenizer.json"})
    writeFile(dir + "/" + name);
  EXPECT_EQ(listTransferableLocalModelFiles(dir),
            (QStringList{dir + "/a/config.json", dir + "/a/deep/er/x.bin", dir + "/b.safetensors",
                         dir + "/tokenizer.json"}));

  // The alias directory serves the model; an id directory would come first.
  EXPECT_EQ(findLocalModelDir(root.path(), "llama31_8b"), dir);
  EXPECT_EQ(findLocalModelDir(std::nullopt, "llama31_8b"), std::nullopt);
  const auto source = findLocalModelSource(root.path(), "llama31_8b");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->files.size(), 4);
  QDir().mkpath(root.filePath("llama31_8b"));
  EXPECT_EQ(findLocalModelDir(root.path(), "llama31_8b"), root.filePath("llama31_8b"));
  // Now the id directory is found first, and it holds no weights.
  EXPECT_FALSE(findLocalModelSource(root.path(), "llama31_8b").has_value());
}

TEST(ModelFilesTest, OnlyMetadataAndCacheIsNoLocalSource) {
  QTemporaryDir root;
  writeFile(root.filePath("bert_large/model.safetensors.metadata"));
  writeFile(root.filePath("bert_large/.cache/model.safetensors"));
  writeFile(root.filePath("bert_large/config.json"));
  EXPECT_FALSE(findLocalModelSource(root.path(), "bert_large").has_value());
}

QCoro::AsyncGenerator<QByteArray> chunksThenFailure(int chunks) {
  for (int i = 0; i < chunks; ++i) co_yield QByteArray(1000, 'w');
  throw CloudException(QStringLiteral("cut off"));
}

TEST(ModelFilesTest, StreamsLandUnderTheFinalNameOnlyWhenComplete) {
  QTemporaryDir dir;
  const QString path = dir.filePath("w.bin");
  test::await(writeStreamToFile(singleChunk("complete"), path));
  EXPECT_EQ(readFile(path), QByteArray("complete"));

  // A failing stream keeps the earlier file and leaves no ".part".
  EXPECT_THROW(test::await(writeStreamToFile(chunksThenFailure(3), path)), CloudException);
  EXPECT_EQ(readFile(path), QByteArray("complete"));
  EXPECT_FALSE(QFile::exists(path + ".part"));

  const QString fresh = dir.filePath("fresh.bin");
  EXPECT_THROW(test::await(writeStreamToFile(chunksThenFailure(2), fresh)), CloudException);
  EXPECT_FALSE(QFile::exists(fresh));
  EXPECT_FALSE(QFile::exists(fresh + ".part"));

  EXPECT_THROW(test::await(writeStreamToFile(singleChunk("x"), dir.filePath("no/such/dir/w.bin"))), FileSystemError);
}

TEST(ModelCommandsTest, PresenceCommandFindsWeightsTwoLevelsDown) {
  QTemporaryDir root;
  const QString base = root.filePath("it's $(touch pwned) dir");
  const struct {
    const char* file;  // nullptr: the directory stays empty
    const char* answer;
  } cases[] = {
      {nullptr, "MISSING"},         {"config.json", "MISSING"}, {"w.safetensors", "EXISTS"},
      {"sub/w.gguf", "EXISTS"},     {"a/b/w.bin", "MISSING"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const QString dir = base + QString::number(i++);
    QDir().mkpath(dir);
    if (c.file) writeFile(dir + "/" + c.file);
    EXPECT_EQ(runLocally(modelWeightPresenceCommand(dir)), QString::fromUtf8(c.answer)) << (c.file ? c.file : "empty");
  }
  EXPECT_EQ(runLocally(modelWeightPresenceCommand(root.filePath("absent"))), QStringLiteral("MISSING"));
  EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
  EXPECT_TRUE(modelWeightPresenceTest("/d").contains("-maxdepth 2 -type f"));
}

TEST(ModelCommandsTest, LinkCommandReplacesLinksButNotDirectories) {
  QTemporaryDir root;
  const QString canonical = root.filePath("llama31_8b");
  const QString alias = root.filePath("llama-3.1-8b");
  const QString elsewhere = root.filePath("old");
  QDir().mkpath(alias);
  QDir().mkpath(elsewhere);

  runLocally(linkCanonicalModelDirCommand(canonical, alias));
  EXPECT_EQ(QFileInfo(canonical).symLinkTarget(), alias);

  QFile::remove(canonical);
  QFile::link(elsewhere, canonical);
  runLocally(linkCanonicalModelDirCommand(canonical, alias));
  EXPECT_EQ(QFileInfo(canonical).symLinkTarget(), alias);

  QFile::remove(canonical);
  QDir().mkpath(canonical);
  runLocally(linkCanonicalModelDirCommand(canonical, alias));
  EXPECT_FALSE(QFileInfo(canonical).isSymLink());
  EXPECT_TRUE(QFileInfo(canonical).isDir());
}

TEST(ModelCommandsTest, RemoteLayout) {
  EXPECT_EQ(remoteModelDir("bert_large"), QStringLiteral("/mnt/shared/models/bert_large"));
  EXPECT_EQ(prepareRemoteModelDirCommand("bert_large"),
            QStringLiteral("mkdir -p '/mnt/shared/models/bert_large' && rm -rf "
                           "'/mnt/shared/models/bert_large/.cache' 2>/dev/null; true"));
}

}  // namespace
}  // namespace orvane
