#include "report/pdf_download.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace orvane {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (m_had)
      qputenv(m_name, m_old);
    else
      qunsetenv(m_name);
  }

 private:
  const char* m_name;
  bool m_had;
  QByteArray m_old;
};

TEST(PreferredDownloadPath, DownloadsUnderTheProfileElseTheTemporaryDirectory) {
  QTemporaryDir profile;
  const QString temporary = QDir::tempPath() + QStringLiteral("/Helvo_Validation_Report.pdf");
  {
    ScopedEnv env("USERPROFILE", QByteArray());
    EXPECT_EQ(preferredDownloadPath(), temporary);
  }
  {
    // No Downloads folder there.
    ScopedEnv env("USERPROFILE", profile.path().toUtf8());
    EXPECT_EQ(preferredDownloadPath(), temporary);
    ASSERT_TRUE(QDir(profile.path()).mkdir(QStringLiteral("Downloads")));
    EXPECT_EQ(preferredDownloadPath(),
              QDir::toNativeSeparators(profile.path() + QStringLiteral("/Downloads/Helvo_Validation_Report.pdf")));
  }
  qunsetenv("USERPROFILE");
  EXPECT_EQ(preferredDownloadPath(), temporary);
}

TEST(DownloadPdf, ReplacesAnOlderReportWithACompleteNewFile) {
  QTemporaryDir profile;
  ASSERT_TRUE(QDir(profile.path()).mkdir(QStringLiteral("Downloads")));
  ScopedEnv env("USERPROFILE", profile.path().toUtf8());
  const QString path = profile.filePath(QStringLiteral("Downloads/Helvo_Validation_Report.pdf"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report");
  }
  // A second name for the old file: written in place, it would change too.
  const QString link = profile.filePath(QStringLiteral("old-link.pdf"));
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);

  const SavedFile saved = downloadPdf(QByteArray("%PDF-new"));
  ASSERT_TRUE(saved.ok()) << saved.error->toStdString();
  EXPECT_EQ(saved.path, path);
  EXPECT_EQ(readAll(path), QByteArray("%PDF-new"));
  EXPECT_EQ(readAll(link), QByteArray("old report"));
  EXPECT_EQ(QDir(profile.filePath(QStringLiteral("Downloads"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Helvo_Validation_Report.pdf")});
}

TEST(SaveFileAtomically, AFailedWriteLeavesNothingNewBehind) {
  QTemporaryDir dir;
  const QString missingDir = dir.filePath(QStringLiteral("no/such/dir/report.pdf"));
  SavedFile saved = saveFileAtomically("%PDF", missingDir);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error->startsWith(QStringLiteral("cannot write ") + missingDir)) << saved.error->toStdString();
  EXPECT_FALSE(QFileInfo::exists(missingDir));

  saved = saveFileAtomically("%PDF", dir.path());
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error->contains(QStringLiteral("it is a directory")));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Lowers the largest file this process may write, so that a write fails part-way as on a
// full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int) = nullptr;
};

TEST(SaveFileAtomically, AWriteFailingPartWayKeepsTheOlderFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Helvo_Validation_Report.pdf"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report");
  }
  SavedFile saved;
  {
    FileSizeLimit limit(4096);
    saved = saveFileAtomically(QByteArray(256 * 1024, 'x'), path);
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error->startsWith(QStringLiteral("cannot write ") + path)) << saved.error->toStdString();
  EXPECT_EQ(readAll(path), QByteArray("old report"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Helvo_Validation_Report.pdf")});
}

}  // namespace
}  // namespace orvane
