#include "common/errors.h"

namespace orvane {

Error::Error(const char* prefix, QString message)
    : m_message(std::move(message)), m_text(prefix + m_message.toStdString()) {}

TimeoutError::TimeoutError(std::chrono::microseconds limit)
    : Error("", QStringLiteral("TimeoutException after %1: Future not completed").arg(formatDuration(limit))),
      m_limit(limit) {}

QString formatDuration(std::chrono::microseconds d) {
  using namespace std::chrono;
  const bool negative = d.count() < 0;
  const qint64 total = negative ? -d.count() : d.count();
  const qint64 micros = total % 1000000;
  const qint64 seconds = (total / 1000000) % 60;
  const qint64 minutes = (total / 60000000) % 60;
  const qint64 hours = total / 3600000000LL;
  return QStringLiteral("%1%2:%3:%4.%5")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(hours)
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(micros, 6, 10, QLatin1Char('0'));
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString currentErrorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace orvane
