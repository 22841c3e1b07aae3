#include "event_output.h"

namespace orvane::cli {

QByteArray eventJsonLine(const ValidationEvent& event) {
  Json line{{"type", event.type}};
  if (event.stepId) line["stepId"] = *event.stepId;
  if (event.testId) line["testId"] = *event.testId;
  if (event.status) line["status"] = *event.status;
  line["message"] = event.message;
  line["data"] = event.data;
  return toBytes(line) + '\n';
}

QByteArray eventTextLine(const ValidationEvent& event) {
  if (event.type != QLatin1String("gpu_metrics")) return event.message.toUtf8() + '\n';
  const Json& d = event.data;
  auto number = [&](const char* key) { return d.contains(key) && d[key].is_number() ? d[key].get<double>() : 0.0; };
  return QStringLiteral("GPU: %1 W, %2 \u00b0C, %3% busy, %4 MB VRAM used")
             .arg(number("tdp_watts"), 0, 'f', 1)
             .arg(number("temperature_c"), 0, 'f', 1)
             .arg(number("gpu_utilization_pct"), 0, 'f', 1)
             .arg(number("vram_used_mb"), 0, 'f', 0)
             .toUtf8() +
         '\n';
}

}  // namespace orvane::cli
