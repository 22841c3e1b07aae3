#include "cluster/container_vendors.h"
#include "cluster/container_cache_dir.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ContainerVendorsTest, HostsGroupByVendorInOrderOfFirstAppearance) {
  NodeVendors vendors;
  vendors.set(QStringLiteral("h1"), QStringLiteral("amd"));
  vendors.set(QStringLiteral("h2"), QStringLiteral("unknown"));
  vendors.set(QStringLiteral("h3"), QStringLiteral("amd"));
  vendors.set(QStringLiteral("h4"), QStringLiteral("nvidia"));
  vendors.set(QStringLiteral("h2"), QStringLiteral("nvidia"));  // a later answer replaces, order stays

  const QList<VendorGroup> groups = groupHostsByVendor(
      {QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5")},
      vendors);
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[0].vendor, QStringLiteral("amd"));
  EXPECT_EQ(groups[0].hosts, (QStringList{QStringLiteral("h1"), QStringLiteral("h3")}));
  EXPECT_EQ(groups[1].vendor, QStringLiteral("nvidia"));
  EXPECT_EQ(groups[1].hosts, (QStringList{QStringLiteral("h2"), QStringLiteral("h4")}));
  EXPECT_EQ(groups[2].vendor, QStringLiteral("unknown"));  // h5 has no entry
  EXPECT_EQ(groups[2].hosts, QStringList{QStringLiteral("h5")});

  EXPECT_EQ(vendors.describe(), QStringLiteral("{h1: amd, h2: nvidia, h3: amd, h4: nvidia}"));
  EXPECT_EQ(detectedVendors(vendors), (QStringList{QStringLiteral("amd"), QStringLiteral("nvidia")}));
  EXPECT_EQ(unsupportedVendorError(QStringLiteral("intel")),
            QStringLiteral("Unsupported or undetected GPU vendor (intel). Expected one of: nvidia, amd"));
}

TEST(ContainerVendorsTest, ASingleVendorIsInferredOnlyWhenItAloneHasAllItsTars) {
  const struct {
    QStringList names;
    std::optional<QString> expected;
  } cases[] = {
      {{QStringLiteral("orvane-amd.tar")}, QStringLiteral("amd")},
      {{QStringLiteral("orvane-nvidia.tar"), QStringLiteral("other.tar")}, QStringLiteral("nvidia")},
      {{QStringLiteral("orvane-amd.tar"), QStringLiteral("orvane-nvidia.tar")}, std::nullopt},
      {{QStringLiteral("other.tar")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    TarIndex index;
    for (const QString& name : c.names) index.insert(name, QStringLiteral("/x/") + name);
    EXPECT_EQ(inferSingleVendorFromTarIndex(index), c.expected) << c.names.join(QLatin1Char(',')).toStdString();
  }
}

TEST(ContainerVendorsTest, TarIndexFindsTarFilesAtAnyDepthFirstNameWins) {
  QTemporaryDir dir;
  const auto touch = [&dir](const QString& relative) {
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  };
  touch(QStringLiteral("deep/er/orvane-amd.tar"));
  touch(QStringLiteral("orvane-nvidia.TAR"));  // the ending is case-sensitive
  touch(QStringLiteral("notes.tar.txt"));
  touch(QStringLiteral("a/x.tar"));
  touch(QStringLiteral("b/x.tar"));
  QDir().mkpath(dir.filePath(QStringLiteral("dir.tar")));  // a directory is not a tar

  const TarIndex index = indexTarFilesByName(dir.path());
  EXPECT_EQ(index.keys(), (QStringList{QStringLiteral("orvane-amd.tar"), QStringLiteral("x.tar")}));
  EXPECT_EQ(index.value(QStringLiteral("orvane-amd.tar")), dir.filePath(QStringLiteral("deep/er/orvane-amd.tar")));
  EXPECT_TRUE(index.value(QStringLiteral("x.tar")) == dir.filePath(QStringLiteral("a/x.tar")) ||
              index.value(QStringLiteral("x.tar")) == dir.filePath(QStringLiteral("b/x.tar")));
  EXPECT_TRUE(indexTarFilesByName(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(ContainerVendorsTest, CacheDirectoryCandidatesAndChoice) {
  const QStringList candidates = containerTarDirCandidates(QStringLiteral("/w/app"), QStringLiteral("/opt/orvane/bin"));
  EXPECT_EQ(
      candidates.mid(0, 8),
      (QStringList{QStringLiteral("/w/containers/dist"), QStringLiteral("/w/app/containers/dist"),
                   QStringLiteral("/w/gui/assets/dist"), QStringLiteral("/w/app/gui/assets/dist"),
                   QStringLiteral("/w/app/assets/dist"), QStringLiteral("/opt/orvane/bin/containers/dist"),
                   QStringLiteral("/opt/orvane/bin/gui/assets/dist"), QStringLiteral("/opt/orvane/bin/assets/dist")}));
  // Going up stops at the root; the root's candidates appear once.
  EXPECT_EQ(candidates.mid(8),
            (QStringList{QStringLiteral("/opt/orvane/containers/dist"), QStringLiteral("/opt/orvane/gui/assets/dist"),
                         QStringLiteral("/opt/orvane/assets/dist"), QStringLiteral("/opt/containers/dist"),
                         QStringLiteral("/opt/gui/assets/dist"), QStringLiteral("/opt/assets/dist"),
                         QStringLiteral("/containers/dist"), QStringLiteral("/gui/assets/dist"),
                         QStringLiteral("/assets/dist")}));
  // The working directory and the executable's directory share candidates only once.
  const QStringList shared = containerTarDirCandidates(QStringLiteral("/a/b"), QStringLiteral("/a/b"));
  EXPECT_EQ(shared.count(QStringLiteral("/a/b/containers/dist")), 1);
  EXPECT_EQ(shared.count(QStringLiteral("/a/containers/dist")), 1);

  // Twelve levels in all: the thirteenth ancestor is never asked.
  const QStringList deep =
      containerTarDirCandidates(QStringLiteral("/w"), QStringLiteral("/1/2/3/4/5/6/7/8/9/10/11/12/13"));
  EXPECT_TRUE(deep.contains(QStringLiteral("/1/2/containers/dist")));
  EXPECT_FALSE(deep.contains(QStringLiteral("/1/containers/dist")));

  const auto exists = [](QStringList dirs) { return [dirs](const QString& p) { return dirs.contains(p); }; };
  EXPECT_EQ(chooseContainerCacheDir(candidates,
                                    exists({QStringLiteral("/opt/assets/dist"), QStringLiteral("/w/app/assets/dist")})),
            QStringLiteral("/w/app/assets/dist"));
  EXPECT_EQ(chooseContainerCacheDir(candidates, exists({})), QStringLiteral("/w/containers/dist"));
  EXPECT_EQ(chooseContainerCacheDir({}, exists({})), QStringLiteral("containers/dist"));
}

}  // namespace
}  // namespace orvane
