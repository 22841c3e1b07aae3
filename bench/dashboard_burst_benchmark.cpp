// 40,000 events of a 1,024-node run through the page model with the whole desktop window open
// on the dashboard (offscreen): what the views cost on top of the page model, with redraws
// coalesced to one per frame as the app does, and with a redraw per page change as a view
// connected straight to changed() would do.
#include "cluster/api_provider.h"
#include "large_page_run.h"
#include "common/wait_for.h"
#include "support/fake_orvane_api.h"
#include "support/run_events.h"
#include "support/scripted_platform.h"
#include "ui/dashboard/dashboard_frame.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/kit/frame_refresh.h"
#include "ui/orvane_prototype_app.h"
#include "ui/prototype_page.h"
#include "workflow/prototype_page_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>


using namespace orvane;
using bench::cpuMs;
using bench::largeRun;

namespace {

constexpr int kNodes = 1024;
constexpr int kBurst = 40000;

// The first `count` events of the run, then its completion, so the round ends as a round does.
std::vector<ValidationEvent> firstEvents(const std::vector<ValidationEvent>& run, int count) {
  std::vector<ValidationEvent> events(run.begin(), run.begin() + std::min<size_t>(count, run.size() - 1));
  events.push_back(run.back());
  return events;
}

enum class Views { none, coalesced, perChange };
enum class Arrival { burst, trickle };

const char* nameOf(Views views) {
  switch (views) {
    case Views::none:
      return "page model, no window";
    case Views::coalesced:
      return "window open, one redraw per frame";
    case Views::perChange:
      return "window open, a redraw per change";
  }
  return "";
}

struct Result {
  double ms = 0;
  double cpuMs = 0;
  int pageChanges = 0;
  int dashboardDraws = 0;
};

Result measure(const std::vector<ValidationEvent>& events, Views views, Arrival arrival) {
  // Events that arrive over time need a clock that really waits between them.
  VirtualClock virtualClock;
  Clock& clock = arrival == Arrival::trickle ? systemClock() : static_cast<Clock&>(virtualClock);
  test::ScriptedPlatform platform;
  auto fake = std::make_unique<test::FakeOrvaneApi>(clock);
  test::StreamScript& stream = fake->validationStream();
  if (arrival == Arrival::burst) {
    stream.events(events);
  } else {
    // As from the network: 100 events at a time, the event loop free between reads.
    for (size_t i = 0; i < events.size(); i += 100) {
      stream.events({events.begin() + i, events.begin() + std::min(events.size(), i + 100)});
      stream.wait(Millis(1));
    }
  }
  // Without views the page model stands alone, as in page_events_benchmark.
  std::unique_ptr<OrvanePrototypeApp> app;
  std::unique_ptr<PrototypePageState> bare;
  if (views == Views::none) {
    bare = std::make_unique<PrototypePageState>(std::make_unique<ApiProvider>(std::move(fake)), platform, clock);
    bare->initialize();
  } else {
    app = std::make_unique<OrvanePrototypeApp>(std::make_unique<ApiProvider>(std::move(fake)), platform, clock);
    app->start();
    app->page().resize(1400, 1175);
    app->page().show();
    if (!QTest::qWaitForWindowExposed(&app->page())) {
      std::fprintf(stderr, "the window was not exposed\n");
      std::exit(1);
    }
  }
  PrototypePageState& state = bare ? *bare : app->state();

  QByteArray hosts;
  for (int n = 1; n <= kNodes; ++n)
    hosts += QByteArray("10.1.") + QByteArray::number(n / 256) + '.' + QByteArray::number(n % 256) + '\n';
  platform.queueFile(test::chosenText(QStringLiteral("cluster.txt"), hosts));
  waitForTask(state.wizardChooseFile());
  waitForTask(state.wizardUploadIp());
  waitForTask(state.wizardRunDeploy());
  if (!state.isActionEnabled(FlowAction::runValidation)) {
    std::fprintf(stderr, "the wizard did not open the run\n");
    std::exit(1);
  }
  DashboardShell* shell = app ? app->page().dashboard() : nullptr;
  if (shell) {
    if (!QTest::qWaitFor([&] { return app->page().showingDashboard(); }, 5000)) {
      std::fprintf(stderr, "the dashboard did not come up\n");
      std::exit(1);
    }
    shell->setReveal(1.0);
    QTest::qWait(50);
  }

  Result result;
  QObject::connect(&state, &PrototypePageState::changed, [&] { ++result.pageChanges; });
  if (views == Views::perChange) {
    QObject::connect(&state, &PrototypePageState::changed, shell, [&] {
      shell->render(DashboardFrame::of(state, QDateTime::currentDateTime()));
      ++result.dashboardDraws;
    });
  }
  const int drawsBefore = shell ? shell->refresher().refreshes() : 0;
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = cpuMs();
  waitForTask(state.handleActionTap(FlowAction::runValidation));
  // The last change is on screen once the pending redraw has run.
  while (shell && shell->refresher().pending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  result.ms = double(timer.nsecsElapsed()) / 1e6;
  result.cpuMs = cpuMs() - cpuBefore;
  if (shell) result.dashboardDraws += shell->refresher().refreshes() - drawsBefore;
  return result;
}

void report(const char* arrival, Views views, int events, const Result& r) {
  std::printf("%-8s %-34s %6d events: wall %8.1f ms, CPU %8.1f ms, %7.2f us CPU per event, %6d page changes, "
              "%6d dashboard draws\n",
              arrival, nameOf(views), events, r.ms, r.cpuMs, r.cpuMs * 1000.0 / events, r.pageChanges, r.dashboardDraws);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  OrvanePrototypeApp::applyTheme(qapp);
  // The page records each round into the run history: measured, but into a throwaway file.
  QTemporaryDir dataDir;
  if (!qEnvironmentVariableIsSet("ORVANE_DATA_DIR")) qputenv("ORVANE_DATA_DIR", dataDir.path().toUtf8());
  // A redraw per change is slow enough that a prefix of the burst shows its cost per event.
  const int perChangeEvents = argc > 1 ? std::atoi(argv[1]) : 2000;

  const std::vector<ValidationEvent> run = test::planRunEvents(largeRun(kNodes));
  const std::vector<ValidationEvent> burst = firstEvents(run, kBurst);
  const int n = int(burst.size());
  std::printf("%d-node run: %d events in all; measured: its first %d and its completion\n", kNodes, int(run.size()),
              kBurst);
  report("burst", Views::none, n, measure(burst, Views::none, Arrival::burst));
  report("burst", Views::coalesced, n, measure(burst, Views::coalesced, Arrival::burst));
  report("trickle", Views::none, n, measure(burst, Views::none, Arrival::trickle));
  report("trickle", Views::coalesced, n, measure(burst, Views::coalesced, Arrival::trickle));
  const std::vector<ValidationEvent> prefix = firstEvents(run, perChangeEvents);
  report("burst", Views::coalesced, int(prefix.size()), measure(prefix, Views::coalesced, Arrival::burst));
  report("burst", Views::perChange, int(prefix.size()), measure(prefix, Views::perChange, Arrival::burst));
  return 0;
}
