#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvane {

struct IpListParse {
  QStringList validHosts;     // file order, duplicates kept
  QStringList invalidTokens;  // file order
};

// Reads an IP list file (.txt or .csv): one host per line, "#" comments, first CSV column,
// quotes and byte-order marks removed. Malformed UTF-8 is replaced, never rejected.
IpListParse parseIpFile(const QByteArray& bytes);

// The token without byte-order marks, surrounding white space and surrounding quotes.
QString normalizeHostToken(const QString& token);

// A dotted quad whose four parts are each at most 255 (leading zeros allowed).
bool isValidIp(const QString& text);

// An IPv4 address, or a host name of letters, digits, hyphens and dots that begins and
// ends with a letter or digit.
bool isValidHost(const QString& text);

}  // namespace orvane
