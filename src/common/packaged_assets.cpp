#include "common/packaged_assets.h"

#include <QFile>

namespace orvane {

std::optional<QByteArray> packagedAsset(const QString& key) {
  QFile file(QStringLiteral(":/") + key);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

}  // namespace orvane
