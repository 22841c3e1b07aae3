// The whole plan over many in-process fake agents that answer at once: wall time and time
// per check execution, to show the run loop stays linear in the number of checks.
#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "common/process_limits.h"
#include "common/wait_for.h"
#include "engine/validation_coordinator.h"
#include "support/fake_agent.h"
#include "support/fake_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using namespace orvane;

namespace {

QCoro::Task<int> drain(ValidationCoordinator& coordinator) {
  int checks = 0;
  QCORO_FOREACH(const ValidationEvent& event, coordinator.execute()) {
    checks += event.type == QLatin1String("test_result");
  }
  co_return checks;
}

void runPlan(int nodes) {
  test::FakeHttpServer cloud;
  cloud.onAny([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  std::vector<std::unique_ptr<test::FakeAgent>> agents;
  QStringList urls;
  for (int i = 0; i < nodes; ++i) {
    agents.push_back(std::make_unique<test::FakeAgent>());
    urls << agents.back()->url();
  }
  // Real time, as in the app: the live GPU poll every 3 s and the five 1 s before-step waits
  // are part of the figure (virtual time would let the poll run back to back).
  A2aClient a2a;
  CloudClient cloudClient(cloud.baseUrl());
  ValidationCoordinator coordinator(a2a, cloudClient, [] { return false; }, {}, 1, "bench", {}, {}, urls);

  QElapsedTimer timer;
  timer.start();
  const int checks = waitForTask(drain(coordinator));
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  coordinator.stop();
  std::printf("%4d nodes: %6d check executions in %7.2f s wall, %7.1f us per check execution\n", nodes, checks,
              seconds, seconds * 1e6 / checks);
}

}  // namespace

int main(int argc, char** argv) {
  raiseOpenFileLimit();
  QCoreApplication app(argc, argv);
  for (int nodes : {256, 512}) runPlan(nodes);
  return 0;
}
