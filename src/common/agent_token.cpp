#include "common/agent_token.h"

#include <QFile>
#include <QRandomGenerator>

#include <array>

namespace orvane {

namespace {

constexpr qint64 kMaxTokenFileBytes = 4096;

bool isTokenText(const QByteArray& token) {
  for (char c : token)
    if (c <= ' ' || c > '~') return false;
  return !token.isEmpty();
}

}  // namespace

QByteArray newAgentToken() {
  std::array<quint32, 8> words;
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  return QByteArray(reinterpret_cast<const char*>(words.data()), int(sizeof words)).toHex();
}

std::variant<QByteArray, QString> readAgentTokenFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
  const QByteArray head = file.read(kMaxTokenFileBytes);
  const QByteArray token = head.left(head.indexOf('\n') < 0 ? head.size() : head.indexOf('\n')).trimmed();
  if (token.isEmpty()) return QStringLiteral("%1 holds no token on its first line").arg(path);
  if (!isTokenText(token)) return QStringLiteral("%1: the token may hold only printable characters without spaces").arg(path);
  return token;
}

}  // namespace orvane
