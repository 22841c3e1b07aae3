#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane {

// Where a saved report went, or why it could not be saved.
struct SavedFile {
  QString path;
  std::optional<QString> error;

  bool ok() const { return !error.has_value(); }
};

QString reportFileName();

// The Downloads folder under USERPROFILE when that folder exists, else the temporary
// directory; the file name is always reportFileName().
QString preferredDownloadPath();

// Writes `bytes` to preferredDownloadPath(), replacing an older report only once the new one
// is complete.
SavedFile downloadPdf(const QByteArray& bytes);

// Writes `bytes` to `path` the same way: a failed write leaves nothing new under `path`.
SavedFile saveFileAtomically(const QByteArray& bytes, const QString& path);

}  // namespace orvane
