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

// The folder a downloaded report goes to: the XDG download directory when it exists, else
// ~/Downloads when it exists, else a private directory of this user under the temporary
// directory (made with mode 0700; refused unless it is a real directory only this user
// can enter). The error says why none could be used.
struct DownloadDirectory {
  QString path;
  std::optional<QString> error;
};
DownloadDirectory downloadDirectory();

// downloadDirectory() joined with reportFileName().
QString preferredDownloadPath();

// Writes `bytes` to preferredDownloadPath() with saveFileSafely().
SavedFile downloadPdf(const QByteArray& bytes);

// Writes `bytes` to `path`, replacing an older file only once the new one is complete: a
// failed write leaves nothing new under `path`. Symbolic links at `path` are followed.
SavedFile saveFileAtomically(const QByteArray& bytes, const QString& path);

// Like saveFileAtomically, for folders other programs may write to: a new file made beside
// `path` (O_EXCL) is renamed over it, and `path` is refused when it is a symbolic link, not a
// regular file, or another user's file. Nothing is ever written through a link.
SavedFile saveFileSafely(const QByteArray& bytes, const QString& path);

}  // namespace orvane
