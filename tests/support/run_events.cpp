#include "support/run_events.h"

#include "engine/check_record.h"
#include "engine/reverse_plan.h"

namespace orvane::test {

QString nodeId(int number) {
  return QStringLiteral("gpu-node-%1").arg(number, 2, 10, QLatin1Char('0'));
}

std::vector<ValidationEvent> planRunEvents(const PlanRun& run) {
  QStringList hosts, ids;
  for (int n = 1; n <= run.nodes; ++n) {
    hosts << QStringLiteral("10.0.0.%1").arg(n);
    ids << nodeId(n);
  }
  const Json inventory{{"gpu_count", run.nodes * 8}, {"memory_gb", 640.0}};
  Json metrics{{"fp16_tflops", 0.0}, {"hbm_bw_gbps", 0.0}, {"tdp_watts", 0.0}};
  RunProgress progress{0, planCheckCount() * run.nodes};
  Json issues = Json::array();

  std::vector<ValidationEvent> out;
  out.push_back(events::nodeSet(hosts, hosts, ids));
  out.push_back(events::inventoryStart());
  out.push_back(events::inventoryResult(inventory));
  int results = 0;
  for (const ReverseStep& step : reversePlan()) {
    const int planned = int(step.checkIds.size()) * run.nodes;
    out.push_back(events::stepStart(step, planned, progress));
    bool passed = true;
    for (const QString& check : step.checkIds) {
      for (int n = 1; n <= run.nodes; ++n) {
        const bool fails = run.failures.value(check).contains(n);
        Json data = fails
                        ? Json{{"status", "FAILED"}, {"error", toStd(check + QStringLiteral(" broke on ") + nodeId(n))}}
                        : Json{{"status", "PASSED"}, {"raw_output", toStd(run.passedOutput)}};
        data["metrics"] = Json{{"tflops", 100.0 + n}};
        ++progress.completed;
        metrics["fp16_tflops"] = 100.0 * progress.completed / progress.total;
        out.push_back(events::checkResult(step.id, makeCheckRecord(check, nodeId(n), data), metrics, progress));
        if (fails) {
          passed = false;
          issues.push_back(Json{{"test_id", toStd(check)},
                                {"node", toStd(nodeId(n))},
                                {"error", toStd(check + QStringLiteral(" broke on ") + nodeId(n))}});
        }
        if (run.gpuMetricsEvery > 0 && ++results % run.gpuMetricsEvery == 0)
          out.push_back(events::gpuMetrics(Json{
              {"memory_gb", 41.5}, {"temperature_c", 61.0}, {"gpu_utilization_pct", 87.0}, {"tdp_watts", 5600.0}}));
      }
    }
    out.push_back(events::stepResult(step, passed, metrics, progress, planned, planned));
  }
  out.push_back(issues.empty() ? events::allPassed(metrics, progress, inventory)
                               : events::completedWithFailures(metrics, progress, issues, inventory));
  return out;
}

std::vector<ValidationEvent> withoutCompletion(std::vector<ValidationEvent> events) {
  if (!events.empty() && events.back().type == QStringLiteral("validation_complete")) events.pop_back();
  return events;
}

}  // namespace orvane::test
