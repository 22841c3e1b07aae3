#include "workflow/actions/platform_services.h"

#include <QFile>
#include <QFileInfo>

namespace orvane {

ChosenFile readChosenFile(const QString& path, qint64 maxBytes) {
  const QFileInfo info(path);
  ChosenFile file;
  file.name = info.fileName();
  file.size = info.size();
  if (!info.isFile()) {
    file.readError = QStringLiteral("not a regular file");
    return file;
  }
  if (file.size > maxBytes) return file;
  QFile input(path);
  if (!input.open(QIODevice::ReadOnly)) {
    file.readError = input.errorString();
    return file;
  }
  QByteArray bytes = input.read(maxBytes + 1);
  if (bytes.size() > maxBytes) {
    file.size = bytes.size();  // it grew after we looked
    return file;
  }
  file.size = bytes.size();
  file.bytes = std::move(bytes);
  return file;
}

}  // namespace orvane
