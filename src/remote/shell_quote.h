#pragma once

#include <QString>

namespace orvane {

// Wraps text in single quotes for a POSIX shell; every value inserted into a remote
// command goes through here.
inline QString shellQuote(const QString& text) {
  QString inner = text;
  return QLatin1Char('\'') + inner.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

}  // namespace orvane
