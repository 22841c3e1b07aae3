#include "engine/check_deadline.h"

#include "clients/http_exchange.h"

#include <cmath>

namespace orvane {

namespace {

// A positive "timeout_seconds" of the payload, as the agent reads it.
std::optional<Millis> payloadTimeout(const Json& payload) {
  const auto it = payload.find("timeout_seconds");
  if (it == payload.end() || !it->is_number()) return std::nullopt;
  const double seconds = it->get<double>();
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  return Millis(qint64(std::ceil(seconds * 1000.0)));
}

}  // namespace

Millis withCheckGrace(Millis agentTimeout) {
  return agentTimeout + std::max(agentTimeout * kCheckGracePercent / 100, kCheckGraceMinimum);
}

Millis CheckDeadlines::forCheck(const QString& skill, const Json& payload) const {
  if (override) return *override;
  if (const auto own = payloadTimeout(payload)) return withCheckGrace(*own);
  if (skill == QLatin1String("container-workload")) return withCheckGrace(kWorkloadAgentTimeout);
  if (skill == QLatin1String("host-check")) return kHostCheckDeadline;
  return kQuickCheckDeadline;
}

QString checkTimedOutText(Millis limit) {
  return QStringLiteral("check timed out after %1 s").arg(secondsText(limit));
}

std::optional<Millis> checkTimeoutFromSeconds(const QString& text) {
  bool ok = false;
  const double seconds = text.trimmed().toDouble(&ok);
  // At most 20 days: Qt timers take milliseconds as an int.
  if (!ok || !(seconds > 0) || seconds > 20.0 * 86400) return std::nullopt;
  return Millis(qint64(std::ceil(seconds * 1000.0)));
}

}  // namespace orvane
