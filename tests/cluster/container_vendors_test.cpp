#include "cluster/container_vendors.h"
#include "cluster/container_cache_dir.h"
#include "cluster/model_files.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A variable set for the length of one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
    value.isNull() ? qunsetenv(name) : qputenv(name, value);
  }
  ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

 private:
  const char* m_name;
  QByteArray m_old;
  bool m_had;
};

// Caches are per user and private, wherever the program is started from: a tar planted in
// the working directory is never picked up.
TEST(ContainerVendorsTest, CachesLiveInThePrivatePerUserCacheDirectory) {
  QTemporaryDir home, xdg, work;
  ASSERT_TRUE(home.isValid() && xdg.isValid() && work.isValid());
  QDir().mkpath(work.filePath(QStringLiteral("containers/dist/nvidia")));
  const QString before = QDir::currentPath();
  QDir::setCurrent(work.path());
  const ScopedEnv homeVar("HOME", home.path().toUtf8());
  const auto mode = [](const QString& path) { return QFileInfo(path).permissions() & 0x7777; };
  const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
  {
    const ScopedEnv cache("XDG_CACHE_HOME", xdg.path().toUtf8());
    // An existing directory of this user that others could read is narrowed.
    QDir().mkpath(xdg.filePath(QStringLiteral("orvane")));
    QFile::setPermissions(xdg.filePath(QStringLiteral("orvane")), QFileDevice::Permissions(0x7755));
    EXPECT_EQ(defaultContainerCacheDir(), xdg.filePath(QStringLiteral("orvane/containers")));
    EXPECT_EQ(defaultModelCacheDir(QStringLiteral("bert_large")), xdg.filePath(QStringLiteral("orvane/models/bert_large")));
    EXPECT_EQ(mode(xdg.filePath(QStringLiteral("orvane"))), ownerOnly);
  }
  {
    const ScopedEnv cache("XDG_CACHE_HOME", QByteArray());
    EXPECT_EQ(defaultContainerCacheDir(), home.filePath(QStringLiteral(".cache/orvane/containers")));
    EXPECT_EQ(mode(home.filePath(QStringLiteral(".cache/orvane"))), ownerOnly);
  }
  QDir::setCurrent(before);
}

}  // namespace
}  // namespace orvane
