#include "support/run_events.h"

#include "engine/check_record.h"
#include "engine/reverse_plan.h"

namespace orvane::test {

namespace {

QString multiNodeError(const QString& check, int node, int faulty) {
  const QString fault = QStringLiteral("CUDA error: an illegal memory access was encountered");
  if (node == faulty)
    return QStringLiteral("%1 failed on simnode-%2: injected workload fault (%3)").arg(check).arg(node).arg(fault);
  return QStringLiteral("%1: rank %2 on simnode-%3 failed, the job was aborted (%4)")
      .arg(check)
      .arg(faulty - 1)
      .arg(faulty)
      .arg(fault);
}

// The coordinator's halving down to the faulty node, as its events read.
void bisect(const QString& stepId, const QList<int>& nodes, int faulty, std::vector<ValidationEvent>& out) {
  if (nodes.size() <= 1) {
    out.push_back(events::bisectionIsolated(stepId, nodes.isEmpty() ? QString() : nodeId(nodes.first())));
    return;
  }
  const QList<int> first = nodes.mid(0, nodes.size() / 2);
  const QList<int> second = nodes.mid(nodes.size() / 2);
  out.push_back(events::bisectionSplit(stepId, int(nodes.size()), int(first.size()), int(second.size())));
  const bool inFirst = first.contains(faulty);
  out.push_back(inFirst ? events::bisectionFirstHalfFailed(stepId) : events::bisectionSecondHalfFailed(stepId));
  bisect(stepId, inFirst ? first : second, faulty, out);
}

}  // namespace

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
    std::optional<int> faultyNode;
    for (const QString& check : step.checkIds) {
      const int faulty = run.multiNodeFaults.value(check, 0);
      if (faulty > 0) faultyNode = faulty;
      for (int n = 1; n <= run.nodes; ++n) {
        const bool fails = faulty > 0 || run.failures.value(check).contains(n);
        const QString error =
            faulty > 0 ? multiNodeError(check, n, faulty) : check + QStringLiteral(" broke on ") + nodeId(n);
        Json data = fails ? Json{{"status", "FAILED"}, {"error", toStd(error)}}
                          : Json{{"status", "PASSED"}, {"raw_output", toStd(run.passedOutput)}};
        data["metrics"] = Json{{"tflops", 100.0 + n}};
        ++progress.completed;
        metrics["fp16_tflops"] = 100.0 * progress.completed / progress.total;
        out.push_back(events::checkResult(step.id, makeCheckRecord(check, nodeId(n), data), metrics, progress));
        if (fails) {
          passed = false;
          issues.push_back(Json{{"test_id", toStd(check)}, {"node", toStd(nodeId(n))}, {"error", toStd(error)}});
        }
        if (run.gpuMetricsEvery > 0 && ++results % run.gpuMetricsEvery == 0)
          out.push_back(events::gpuMetrics(Json{
              {"memory_gb", 41.5}, {"temperature_c", 61.0}, {"gpu_utilization_pct", 87.0}, {"tdp_watts", 5600.0}}));
      }
    }
    out.push_back(events::stepResult(step, passed, metrics, progress, planned, planned));
    if (faultyNode && step.mode == StepMode::bisectOnFail) {
      QList<int> all;
      for (int n = 1; n <= run.nodes; ++n) all << n;
      bisect(step.id, all, *faultyNode, out);
    }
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
