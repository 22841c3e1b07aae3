// A whole validation round of a large cluster through the page model: every event of the
// plan (check results on every node, some failing, GPU metrics and step events) from a
// fake API into PrototypePageState. Shows the page's check results and live issues stay
// linear in the number of checks.
#include "cluster/api_provider.h"
#include "large_page_run.h"
#include "common/wait_for.h"
#include "support/fake_orvane_api.h"
#include "support/run_events.h"
#include "support/scripted_platform.h"
#include "workflow/prototype_page_state.h"
#include "workflow/run/run_event_handler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>


using namespace orvane;
using bench::cpuMs;
using bench::largeRun;

namespace {

struct Counts {
  int events = 0;
  int results = 0;
};

Counts countOf(const std::vector<ValidationEvent>& events) {
  Counts c;
  c.events = int(events.size());
  for (const ValidationEvent& e : events) c.results += e.type == QLatin1String("test_result");
  return c;
}

void throughThePage(const std::vector<ValidationEvent>& events, int nodes) {
  VirtualClock clock;
  test::ScriptedPlatform platform;
  auto fake = std::make_unique<test::FakeOrvaneApi>(clock);
  fake->validationStream().events(events);
  PrototypePageState state(std::make_unique<ApiProvider>(std::move(fake)), platform, clock);
  // Through the wizard, as the app gets there: the run card is open once the agents run.
  QByteArray hosts;
  for (int n = 1; n <= nodes; ++n)
    hosts += QByteArray("10.1.") + QByteArray::number(n / 256) + '.' + QByteArray::number(n % 256) + '\n';
  platform.queueFile(test::chosenText(QStringLiteral("cluster.txt"), hosts));
  waitForTask(state.wizardChooseFile());
  waitForTask(state.wizardUploadIp());
  waitForTask(state.wizardRunDeploy());
  if (!state.isActionEnabled(FlowAction::runValidation)) {
    std::fprintf(stderr, "the wizard did not open the run\n");
    std::exit(1);
  }

  int redraws = 0;
  QObject::connect(&state, &PrototypePageState::changed, [&] { ++redraws; });
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = cpuMs();
  waitForTask(state.handleActionTap(FlowAction::runValidation));
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  const double cpu = cpuMs() - cpuBefore;
  const Counts c = countOf(events);
  std::printf(
      "page model, %4d nodes: %6d events (%6d check results), %5lld stored results, %4lld issues, "
      "%6d page updates: %8.1f ms total, %6.2f us per event; CPU %8.1f ms, %6.2f us per event\n",
      nodes, c.events, c.results, qlonglong(state.page().checkResults.size()), qlonglong(state.page().issues.size()),
      redraws, ms, ms * 1000.0 / c.events, cpu, cpu * 1000.0 / c.events);
}

void throughTheHandler(const std::vector<ValidationEvent>& events, int nodes) {
  RunEventHandler handler;
  PageData page;
  EventLog log;
  const QDateTime now = QDateTime::currentDateTime();
  QElapsedTimer timer;
  timer.start();
  for (const ValidationEvent& e : events) handler.handle(e, page, log, [&] { return now; });
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  std::printf("event handler only, %4d nodes: %6d events: %8.1f ms total, %6.2f us per event\n", nodes,
              int(events.size()), ms, ms * 1000.0 / int(events.size()));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The page records each round into the run history: measured, but into a throwaway file.
  QTemporaryDir dataDir;
  if (!qEnvironmentVariableIsSet("ORVANE_DATA_DIR")) qputenv("ORVANE_DATA_DIR", dataDir.path().toUtf8());
  for (int nodes : {256, 512, 1024}) {
    const std::vector<ValidationEvent> events = test::planRunEvents(largeRun(nodes));
    throughTheHandler(events, nodes);
    throughThePage(events, nodes);
  }
  return 0;
}
