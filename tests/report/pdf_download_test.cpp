#include "report/pdf_download.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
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

// A home of its own, with an optional XDG download directory and ~/Downloads, and a
// temporary directory of its own for the private fallback.
struct DownloadPlaces {
  QTemporaryDir root;
  QString home = root.filePath(QStringLiteral("home"));
  QString tmp = root.filePath(QStringLiteral("tmp"));
  ScopedEnv homeEnv{"HOME", QFile::encodeName(home)};
  ScopedEnv configEnv{"XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config"))};
  ScopedEnv tmpEnv{"TMPDIR", QFile::encodeName(tmp)};

  DownloadPlaces() {
    QDir().mkpath(home + QStringLiteral("/.config"));
    QDir().mkpath(tmp);
  }
  void setXdgDownloads(const QString& relative) {
    QFile dirs(home + QStringLiteral("/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/" + relative.toUtf8() + "\"\n");
  }
  QString privateDir() const { return tmp + QStringLiteral("/orvane-reports-%1").arg(::geteuid()); }
};

TEST(DownloadDirectory, TheXdgFolderElseDownloadsElseAPrivateFolderOfThisUser) {
  DownloadPlaces places;
  // Nothing there yet: the private folder, made for this user alone.
  DownloadDirectory dir = downloadDirectory();
  ASSERT_FALSE(dir.error) << dir.error->toStdString();
  EXPECT_EQ(dir.path, places.privateDir());
  EXPECT_EQ(int(QFileInfo(dir.path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther)), 0);
  EXPECT_EQ(preferredDownloadPath(), places.privateDir() + QStringLiteral("/Helvo_Validation_Report.pdf"));

  ASSERT_TRUE(QDir(places.home).mkdir(QStringLiteral("Downloads")));
  EXPECT_EQ(downloadDirectory().path, places.home + QStringLiteral("/Downloads"));
  places.setXdgDownloads(QStringLiteral("Fetched"));
  EXPECT_EQ(downloadDirectory().path, places.home + QStringLiteral("/Downloads"));  // configured, not there
  ASSERT_TRUE(QDir(places.home).mkdir(QStringLiteral("Fetched")));
  EXPECT_EQ(downloadDirectory().path, places.home + QStringLiteral("/Fetched"));
}

TEST(DownloadDirectory, APrivateFolderSomeoneElsePreparedIsRefused) {
  const struct {
    const char* what;
    std::function<void(const QString& at, const QString& elsewhere)> prepare;
  } table[] = {
      {"a link to another folder",
       [](const QString& at, const QString& elsewhere) {
         ASSERT_TRUE(QDir().mkpath(elsewhere));
         ASSERT_TRUE(QFile::link(elsewhere, at));
       }},
      {"a folder others can enter",
       [](const QString& at, const QString&) {
         ASSERT_TRUE(QDir().mkpath(at));
         ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0777), 0);
       }},
      {"a file", [](const QString& at, const QString&) { ASSERT_TRUE(QFile(at).open(QIODevice::WriteOnly)); }},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    DownloadPlaces places;
    row.prepare(places.privateDir(), places.root.filePath(QStringLiteral("elsewhere")));
    const DownloadDirectory dir = downloadDirectory();
    ASSERT_TRUE(dir.error);
    EXPECT_TRUE(dir.error->contains(QStringLiteral("is not a private directory"))) << dir.error->toStdString();
    const SavedFile saved = downloadPdf("%PDF");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error, dir.error);
    EXPECT_TRUE(QDir(places.root.filePath(QStringLiteral("elsewhere"))).isEmpty());
  }
}

TEST(DownloadPdf, ReplacesAnOlderReportWithACompleteNewFile) {
  DownloadPlaces places;
  ASSERT_TRUE(QDir(places.home).mkdir(QStringLiteral("Downloads")));
  const QString path = places.home + QStringLiteral("/Downloads/Helvo_Validation_Report.pdf");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report");
  }
  // A second name for the old file: written in place, it would change too.
  const QString link = places.root.filePath(QStringLiteral("old-link.pdf"));
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);

  const SavedFile saved = downloadPdf(QByteArray("%PDF-new"));
  ASSERT_TRUE(saved.ok()) << saved.error->toStdString();
  EXPECT_EQ(saved.path, path);
  EXPECT_EQ(readAll(path), QByteArray("%PDF-new"));
  EXPECT_EQ(readAll(link), QByteArray("old report"));
  EXPECT_EQ(QDir(places.home + QStringLiteral("/Downloads")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Helvo_Validation_Report.pdf")});
}

TEST(SaveFileSafely, NeverWritesThroughALinkOrOverSomethingElse) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("report.pdf"));
  const QString victim = dir.filePath(QStringLiteral("victim"));
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious");
  }
  const struct {
    const char* what;
    std::function<void()> prepare;
    const char* why;
  } table[] = {
      {"a link to a file", [&] { ASSERT_TRUE(QFile::link(victim, path)); }, "symbolic link"},
      {"a dangling link", [&] { ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("new")), path)); },
       "symbolic link"},
      {"a directory", [&] { ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("report.pdf"))); }, "directory"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
       "not a regular file"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    row.prepare();
    const SavedFile saved = saveFileSafely("%PDF", path);
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error->startsWith(QStringLiteral("cannot write ") + path)) << saved.error->toStdString();
    EXPECT_TRUE(saved.error->contains(QLatin1String(row.why))) << saved.error->toStdString();
    EXPECT_EQ(readAll(victim), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".report.pdf.*")}, QDir::Files | QDir::Hidden).isEmpty());
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
      QFile::remove(path);
    else
      QDir(path).removeRecursively();
  }
  // The saved file takes the process's umask, as any file the user creates would.
  for (const mode_t mask : {mode_t(022), mode_t(027)}) {
    const mode_t before = ::umask(mask);
    const SavedFile saved = saveFileSafely("%PDF", path);
    ::umask(before);
    ASSERT_TRUE(saved.ok()) << saved.error->toStdString();
    EXPECT_EQ(readAll(path), QByteArray("%PDF"));
    struct stat st{};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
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
