// The remote texts of container distribution, run by a local bash with fake tools on its PATH.
#include "cluster/container_remote_scripts.h"

#include "cluster/container_fixtures.h"
#include "support/fake_http_server.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct BashRun {
  int exitCode = -1;
  QString out;
};

// bash -c `script` in `workdir`, with `bin` first on a PATH that lacks this machine's own
// /usr/local/bin (a real docker lives there).
BashRun runBash(const QString& script, const QString& workdir, const QString& bin) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(workdir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
}

TEST(ContainerRemoteScriptsTest, MountSourcesAndContainerIds) {
  const struct {
    const char* source;
    std::optional<QString> address;
  } sources[] = {
      {"10.0.0.5:/export", QStringLiteral("10.0.0.5")},
      {"  192.168.1.20:/srv/nfs/shared\n", QStringLiteral("192.168.1.20")},
      {"nfs-server:/export", std::nullopt},
      {"10.0.0.5", std::nullopt},
      {"/dev/sdb1", std::nullopt},
      {"[fd00::5]:/export", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : sources)
    EXPECT_EQ(extractNfsServerIpFromMountSource(QString::fromLatin1(c.source)), c.address) << c.source;

  for (const char* id : {"nvidia", "orvane-amd-24.01", "helvo_orvane:nvidia", "A1"})
    EXPECT_TRUE(isSafeContainerId(QString::fromLatin1(id))) << id;
  for (const char* id : {"", ".", "..", "../sessions", "a/b", "nvidia?x=1", "-rf", "a b", "nvidia\n", "a'b", "$(id)"})
    EXPECT_FALSE(isSafeContainerId(QString::fromLatin1(id))) << id;
  EXPECT_FALSE(isSafeContainerId(QString(129, QLatin1Char('a'))));
}

class ScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    // Quotes, spaces, a command substitution and a variable: all must stay literal.
    m_sharedDir = m_dir.filePath(QStringLiteral("it's $(touch pwned) `touch pwned2` $HOME/nvidia"));
    m_sharedPath = m_sharedDir + QStringLiteral("/orvane-nvidia.tar");
    m_bin = m_dir.filePath(QStringLiteral("bin"));
    // Records its arguments one per line.
    test::writeFile(m_bin + QStringLiteral("/docker"),
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$DOCKER_ARGS\"\n"
                    "[ \"$1\" = image ] && echo sha256:abc\nexit 0\n",
                    true);
    qputenv("DOCKER_ARGS", m_dir.filePath(QStringLiteral("docker-args")).toUtf8());
  }
  void TearDown() override {
    qunsetenv("DOCKER_ARGS");
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("pwned2"))));
  }
  BashRun run(const QString& script) { return runBash(script, m_dir.path(), m_bin); }
  QStringList dockerArgs() const {
    return QString::fromUtf8(test::readFile(m_dir.filePath(QStringLiteral("docker-args"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QTemporaryDir m_dir;
  QString m_sharedDir;
  QString m_sharedPath;
  QString m_bin;
};

TEST_F(ScriptTest, HubDownloadPutsOnlyCompleteNonEmptyFilesUnderTheFinalName) {
  test::FakeHttpServer cloud;
  const QByteArray tar(300 * 1024, 't');
  cloud.reply("GET", "/ok", 200, tar.toStdString(), "application/x-tar");
  cloud.reply("GET", "/empty", 200, "", "application/x-tar");
  const QString url = cloud.baseUrl();

  const BashRun ok = run(hubDownloadScript(url + QStringLiteral("/ok"), m_sharedPath));
  EXPECT_EQ(ok.exitCode, 0) << ok.out.toStdString();
  EXPECT_TRUE(ok.out.contains(QStringLiteral("DOWNLOAD_OK")));
  EXPECT_EQ(test::readFile(m_sharedPath), tar);
  EXPECT_FALSE(QFileInfo::exists(m_sharedPath + QStringLiteral(".part")));

  // A failed download leaves the earlier complete file alone and nothing new under its name.
  for (const char* path : {"/missing", "/empty"}) {
    const BashRun failed = run(hubDownloadScript(url + QLatin1String(path), m_sharedPath));
    EXPECT_NE(failed.exitCode, 0) << path;
    EXPECT_FALSE(failed.out.contains(QStringLiteral("DOWNLOAD_OK"))) << path;
    EXPECT_EQ(test::readFile(m_sharedPath), tar) << path;
  }
  QFile::remove(m_sharedPath);
  const BashRun missing = run(hubDownloadScript(url + QStringLiteral("/missing"), m_sharedPath));
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_FALSE(QFileInfo::exists(m_sharedPath));
}

TEST_F(ScriptTest, ShareCheckLoadAndInspectReceiveValuesLiterally) {
  EXPECT_EQ(run(sharedTarCheckCommand(m_sharedPath)).out.trimmed(), QStringLiteral("MISSING"));
  test::writeFile(m_sharedPath, QByteArray());
  EXPECT_EQ(run(sharedTarCheckCommand(m_sharedPath)).out.trimmed(),
            QStringLiteral("MISSING"));  // empty counts as missing

  const BashRun absent = run(sharedTarLoadScript(m_sharedPath));
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_EQ(absent.out.trimmed(), QStringLiteral("TAR_MISSING"));
  EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("docker-args"))));  // docker never ran

  test::writeFile(m_sharedPath, "tar bytes");
  EXPECT_EQ(run(sharedTarCheckCommand(m_sharedPath)).out.trimmed(), QStringLiteral("CACHED"));
  const BashRun loaded = run(sharedTarLoadScript(m_sharedPath));
  EXPECT_EQ(loaded.exitCode, 0);
  EXPECT_EQ(loaded.out.trimmed(), QStringLiteral("LOAD_OK"));
  EXPECT_EQ(dockerArgs(), (QStringList{QStringLiteral("load"), QStringLiteral("-i"), m_sharedPath}));

  const BashRun inspect = run(dockerImageInspectIdCommand(QStringLiteral("helvo/orvane:nvidia")));
  EXPECT_EQ(inspect.out.trimmed(), QStringLiteral("sha256:abc"));
  EXPECT_EQ(dockerArgs(),
            (QStringList{QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("helvo/orvane:nvidia"),
                         QStringLiteral("--format"), QStringLiteral("{{.Id}}")}));
}

QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// With a published digest, a tar that differs is never taken: not as cached, not into the
// share's final name, not into docker.
TEST_F(ScriptTest, DigestGuardsRefuseADifferentTar) {
  const QByteArray genuine(200 * 1024, 'g');
  const QByteArray tampered = QByteArray(genuine).replace(1000, 4, "EVIL");
  test::FakeHttpServer cloud;
  cloud.reply("GET", "/genuine", 200, genuine.toStdString(), "application/x-tar");
  cloud.reply("GET", "/tampered", 200, tampered.toStdString(), "application/x-tar");
  const QString digest = sha256Of(genuine);
  const QString mismatch = QStringLiteral("SHA256_MISMATCH ") + sha256Of(tampered);

  EXPECT_EQ(run(sharedTarCheckCommand(m_sharedPath, digest)).out.trimmed(), QStringLiteral("MISSING"));
  const BashRun refused = run(hubDownloadScript(cloud.baseUrl() + QStringLiteral("/tampered"), m_sharedPath, digest));
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_TRUE(refused.out.contains(mismatch)) << refused.out.toStdString();
  EXPECT_FALSE(refused.out.contains(QStringLiteral("DOWNLOAD_OK")));
  EXPECT_FALSE(QFileInfo::exists(m_sharedPath));
  EXPECT_FALSE(QFileInfo::exists(m_sharedPath + QStringLiteral(".part")));

  const BashRun fetched = run(hubDownloadScript(cloud.baseUrl() + QStringLiteral("/genuine"), m_sharedPath, digest));
  EXPECT_EQ(fetched.exitCode, 0) << fetched.out.toStdString();
  EXPECT_EQ(test::readFile(m_sharedPath), genuine);
  EXPECT_EQ(run(sharedTarCheckCommand(m_sharedPath, digest)).out.trimmed(), QStringLiteral("CACHED"));
  const BashRun loaded = run(sharedTarLoadScript(m_sharedPath, digest));
  EXPECT_EQ(loaded.exitCode, 0) << loaded.out.toStdString();
  EXPECT_TRUE(loaded.out.contains(QStringLiteral("LOAD_OK")));

  // Swapped on the share afterwards: reported as a mismatch, and docker is not asked.
  test::writeFile(m_sharedPath, tampered);
  QFile::remove(m_dir.filePath(QStringLiteral("docker-args")));
  EXPECT_EQ(run(sharedTarCheckCommand(m_sharedPath, digest)).out.trimmed(), mismatch);
  const BashRun blocked = run(sharedTarLoadScript(m_sharedPath, digest));
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_EQ(blocked.out.trimmed(), mismatch);
  EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("docker-args"))));
}

TEST_F(ScriptTest, FallbackProbeAsksForAmdFirst) {
  const struct {
    QStringList tools;
    const char* vendor;
  } cases[] = {
      {{QStringLiteral("nvidia-smi"), QStringLiteral("rocm-smi")}, "amd"},
      {{QStringLiteral("nvidia-smi")}, "nvidia"},
      {{QStringLiteral("amd-smi")}, "amd"},
      {{}, "unknown"},
  };
  if (QFileInfo::exists(QStringLiteral("/dev/kfd")) || QFileInfo::exists(QStringLiteral("/opt/rocm")) ||
      QFileInfo::exists(QStringLiteral("/proc/driver/nvidia/version")))
    GTEST_SKIP() << "this machine has GPU driver files; the probe would see them";
  for (const auto& c : cases) {
    QTemporaryDir bin;
    for (const QString& tool : c.tools) test::writeFile(bin.filePath(tool), "#!/bin/sh\n", true);
    EXPECT_EQ(runBash(fallbackGpuVendorProbeCommand(), m_dir.path(), bin.path()).out.trimmed(),
              QString::fromLatin1(c.vendor))
        << c.tools.join(QLatin1Char(',')).toStdString();
  }
}

}  // namespace
}  // namespace orvane
