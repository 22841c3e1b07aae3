#include "ui/kit/elapsed_text.h"

#include "workflow/page_data.h"

namespace orvane {

QString formatElapsed(Millis elapsed) {
  const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const qint64 hours = totalSeconds / 3600;
  const qint64 minutes = totalSeconds / 60 - 60 * hours;
  const qint64 seconds = totalSeconds - 60 * (totalSeconds / 60);
  if (hours >= 1) return QStringLiteral("%1h %2m %3s").arg(hours).arg(minutes).arg(seconds);
  if (minutes >= 1) return QStringLiteral("%1m %2s").arg(minutes).arg(seconds);
  return QStringLiteral("%1s").arg(seconds);
}

QString clockText(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString timelineTimeText(const TimelineStep& step, const QDateTime& now) {
  if (!step.startTime) return {};
  std::optional<Millis> took = step.elapsed;
  if (!took && step.status == QLatin1String("running"))
    took = Millis(std::max<qint64>(0, step.startTime->msecsTo(now)));
  if (!took) return {};
  return clockText(*step.startTime) + QStringLiteral(" · ") + formatElapsed(*took);
}

}  // namespace orvane
