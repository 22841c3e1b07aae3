#include "workflow/wizard/ip_list_parser.h"

#include <QRegularExpression>

namespace orvane {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;

bool isBlank(QChar c) { return c.isSpace() || c.unicode() == kByteOrderMark; }

// Trims white space where the byte-order mark counts as white space too.
QString trimmed(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

QString beforeFirst(const QString& text, QChar mark) {
  const qsizetype at = text.indexOf(mark);
  return at < 0 ? text : text.left(at);
}

const QRegularExpression& ipV4Pattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)"));
  return pattern;
}

const QRegularExpression& hostnamePattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^[a-zA-Z0-9]([a-zA-Z0-9\-\.]*[a-zA-Z0-9])?$)"));
  return pattern;
}

bool isQuote(QChar c) { return c == u'\'' || c == u'"'; }

}  // namespace

QString normalizeHostToken(const QString& token) {
  if (token.isEmpty()) return token;
  QString text = token;
  text.remove(QChar(kByteOrderMark));
  text = trimmed(text);
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isQuote(text[begin])) ++begin;
  while (end > begin && isQuote(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// The patterns' "$" also matches before a final line feed; the whole text must match.
bool matchesWhole(const QRegularExpressionMatch& match, const QString& text) {
  return match.hasMatch() && match.capturedEnd() == text.size();
}

bool isValidIp(const QString& text) {
  const QRegularExpressionMatch match = ipV4Pattern().match(text);
  if (!matchesWhole(match, text)) return false;
  for (int group = 1; group <= 4; ++group) {
    if (match.captured(group).toInt() > 255) return false;
  }
  return true;
}

bool isValidHost(const QString& text) { return isValidIp(text) || matchesWhole(hostnamePattern().match(text), text); }

IpListParse parseIpFile(const QByteArray& bytes) {
  IpListParse parse;
  static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
  const QString text = QString::fromUtf8(bytes);
  for (const QString& rawLine : text.split(lineBreak)) {
    const QString line = trimmed(rawLine);
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QString content = trimmed(beforeFirst(line, u'#'));
    if (content.isEmpty()) continue;
    const QString token = normalizeHostToken(trimmed(beforeFirst(content, u',')));
    if (token.isEmpty()) continue;
    (isValidHost(token) ? parse.validHosts : parse.invalidTokens).append(token);
  }
  return parse;
}

}  // namespace orvane
