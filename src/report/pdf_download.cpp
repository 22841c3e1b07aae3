#include "report/pdf_download.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace orvane {

QString reportFileName() {
  return QStringLiteral("Helvo_Validation_Report.pdf");
}

QString preferredDownloadPath() {
  const QString profile = qEnvironmentVariable("USERPROFILE");
  if (!profile.isEmpty()) {
    const QString downloads = QDir(profile).filePath(QStringLiteral("Downloads"));
    if (QFileInfo(downloads).isDir()) return QDir::toNativeSeparators(QDir(downloads).filePath(reportFileName()));
  }
  return QDir::tempPath() + u'/' + reportFileName();
}

SavedFile downloadPdf(const QByteArray& bytes) {
  return saveFileAtomically(bytes, preferredDownloadPath());
}

SavedFile saveFileAtomically(const QByteArray& bytes, const QString& path) {
  SavedFile saved{path, std::nullopt};
  if (QFileInfo(path).isDir()) {
    saved.error = QStringLiteral("cannot write %1: it is a directory").arg(path);
    return saved;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    saved.error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return saved;
  }
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    saved.error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    file.cancelWriting();
  }
  return saved;
}

}  // namespace orvane
