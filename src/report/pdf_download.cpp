#include "report/pdf_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

QString cannotWrite(const QString& path, const QString& why) {
  return QStringLiteral("cannot write %1: %2").arg(path, why);
}

QString systemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// A directory this user may save into: it exists (links to it are fine) and is theirs.
bool usableDirectory(const QString& path) {
  if (path.isEmpty()) return false;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// Why `path` cannot be replaced, if it cannot: checked without following a link.
std::optional<QString> unsafeTarget(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return systemError(errno);
  }
  if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link; nothing was written through it");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("it is a directory");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
  if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
  return std::nullopt;
}

// Read, not set and restored: umask(0) would leave a window in which another thread's new
// files come out world-writable. Without /proc, the usual 022.
mode_t currentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return mode_t(mask & 0777);
    }
  }
  return 022;
}

}  // namespace

QString reportFileName() {
  return QStringLiteral("Helvo_Validation_Report.pdf");
}

DownloadDirectory downloadDirectory() {
  for (const QString& candidate : {QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                                   QDir::home().filePath(QStringLiteral("Downloads"))}) {
    if (usableDirectory(candidate)) return {QDir::cleanPath(candidate), std::nullopt};
  }
  const QString own = QDir::temp().filePath(QStringLiteral("orvane-reports-%1").arg(::geteuid()));
  const QByteArray name = QFile::encodeName(own);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
    return {own, QStringLiteral("cannot create %1: %2").arg(own, systemError(errno))};
  // Someone else may have made it first, or put a link there.
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return {own, QStringLiteral("%1 is not a private directory of this user").arg(own)};
  return {own, std::nullopt};
}

QString preferredDownloadPath() {
  return QDir(downloadDirectory().path).filePath(reportFileName());
}

SavedFile downloadPdf(const QByteArray& bytes) {
  const DownloadDirectory directory = downloadDirectory();
  const QString path = QDir(directory.path).filePath(reportFileName());
  if (directory.error) return {path, directory.error};
  return saveFileSafely(bytes, path);
}

SavedFile saveFileAtomically(const QByteArray& bytes, const QString& path) {
  SavedFile saved{path, std::nullopt};
  if (QFileInfo(path).isDir()) {
    saved.error = cannotWrite(path, QStringLiteral("it is a directory"));
    return saved;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    saved.error = cannotWrite(path, file.errorString());
    return saved;
  }
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    saved.error = cannotWrite(path, file.errorString());
    file.cancelWriting();
  }
  return saved;
}

SavedFile saveFileSafely(const QByteArray& bytes, const QString& path) {
  SavedFile saved{path, std::nullopt};
  if (const std::optional<QString> why = unsafeTarget(path)) {
    saved.error = cannotWrite(path, *why);
    return saved;
  }
  const QFileInfo target(path);
  // QTemporaryFile creates with O_EXCL and mode 0600: nobody can slip a link in its place.
  QTemporaryFile part(target.dir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".XXXXXX")));
  if (!part.open()) {
    saved.error = cannotWrite(path, part.errorString());
    return saved;
  }
  if (part.write(bytes) != bytes.size() || !part.flush()) {
    saved.error = cannotWrite(path, part.errorString());
    return saved;
  }
  if (::fsync(part.handle()) != 0 || ::fchmod(part.handle(), 0666 & ~currentUmask()) != 0) {
    saved.error = cannotWrite(path, systemError(errno));
    return saved;
  }
  // Checked again just before the rename; rename() replaces a link itself, never its target.
  if (const std::optional<QString> why = unsafeTarget(path)) {
    saved.error = cannotWrite(path, *why);
    return saved;
  }
  if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
    saved.error = cannotWrite(path, systemError(errno));
    return saved;
  }
  part.setAutoRemove(false);
  return saved;
}

}  // namespace orvane
