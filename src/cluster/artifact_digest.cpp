#include "cluster/artifact_digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace orvane {

namespace {

constexpr qint64 kChunkBytes = 1024 * 1024;

}  // namespace

std::optional<QString> sha256OfLocalFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray chunk(kChunkBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(chunk.data(), kChunkBytes);
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    hash.addData(QByteArrayView(chunk.constData(), read));
  }
  return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<std::optional<QString>> sha256OfLocalFileAsync(QString path) {
  co_return co_await QtConcurrent::run([path] { return sha256OfLocalFile(path); });
}

std::optional<QString> publishedSha256(const Json& entry) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("sha256");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  const QString text = toQ(it->get<std::string>());
  if (!hex.match(text).hasMatch()) return std::nullopt;
  return text.toLower();
}

QCoro::Task<LocalDigest> checkLocalDigest(QString path, std::optional<QString> expected) {
  if (!expected) co_return LocalDigest{};
  const std::optional<QString> actual = co_await sha256OfLocalFileAsync(path);
  co_return LocalDigest{actual == expected ? DigestCheck::verified : DigestCheck::mismatch,
                        actual.value_or(QStringLiteral("unreadable"))};
}

QString digestMismatchText(const QString& what, const QString& expected, const QString& actual) {
  return QStringLiteral("%1 failed its SHA-256 check (expected %2, found %3)").arg(what, expected, actual);
}

}  // namespace orvane
