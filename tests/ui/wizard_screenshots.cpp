// Renders the setup wizard and the dashboard in their typical states to PNG files, so that
// people can look at the screens without a display: wizard_screenshots <output directory>.
#include "dash_fixture.h"
#include "support/manual_clock.h"
#include "support/scripted_platform.h"
#include "ui/kit/dash_reveal.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/dashboard/dashboard_view.h"
#include "ui/wizard/ssh_field.h"
#include "ui/wizard/wizard_upload_step.h"
#include "ui/wizard/wizard_view.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVariantAnimation>

#include <cstdio>

namespace orvane::test {
namespace {

constexpr int kSettleMs = 500;  // longer than the cross-fade and the fill fades

Json deployFailure() {
  return Json::parse(R"({"success": false, "nodes": [
      {"hostname": "10.0.0.11", "deployed": true},
      {"hostname": "10.0.0.12", "deployed": false, "error": "scp: /opt/helvo-agent: Permission denied"},
      {"hostname": "gpu-node-03.lab", "deployed": true}]})");
}

class Shooter {
 public:
  explicit Shooter(QString directory) : m_directory(std::move(directory)) {}

  // A fresh app for each picture, so that no state leaks from one to the next.
  std::unique_ptr<UiApp> freshApp() { return std::make_unique<UiApp>(m_clock); }
  ManualClock& clock() { return m_clock; }

  bool shoot(UiApp& ui, const char* name, QSize expectedSize) {
    UiApp::settle(kSettleMs);
    const QImage image = ui.page().grab().toImage();
    const QString path = QDir(m_directory).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
    const bool sized = ui.page().size() == expectedSize;
    const bool saved = ui.exposed && !image.isNull() && image.save(path);
    std::printf("%s %s (%dx%d)%s%s\n", saved ? "wrote" : "FAILED to write", qPrintable(path), ui.page().width(),
                ui.page().height(), sized ? "" : " — unexpected window size",
                ui.exposed ? "" : " — the window was not exposed");
    m_failures += (saved && sized) ? 0 : 1;
    return saved && sized;
  }
  int failures() const { return m_failures; }

 private:
  QString m_directory;
  ManualClock m_clock;
  int m_failures = 0;
};

void chooseFile(UiApp& ui, const QByteArray& bytes, const QString& name = QStringLiteral("cluster-a.txt")) {
  ui.platform.queueFile(chosenText(name, bytes));
  QCoro::connect(ui.state().wizardChooseFile(), &ui.page(), [] {});
  QTest::qWait(50);
}

// Uploads a three-node list and moves on to the Deploy step.
void reachDeploy(UiApp& ui, ManualClock& clock) {
  chooseFile(ui, "10.0.0.11\n10.0.0.12\ngpu-node-03.lab\n");
  QCoro::connect(ui.state().wizardUploadIp(), &ui.page(), [] {});
  QTest::qWait(50);
  clock.advance(Millis(400));
  QTest::qWait(50);
}

// Walks the wizard through to the dashboard on a three-node list and lets the reveal end.
void reachDashboard(UiApp& ui, ManualClock& clock) {
  reachDeploy(ui, clock);
  QCoro::connect(ui.state().wizardRunDeploy(), &ui.page(), [] {});
  QTest::qWait(50);
  clock.advance(Millis(400));
  QTest::qWait(50);
  clock.advance(Millis(600));
  UiApp::settle(DashReveal::kDurationMs);
}

// A run half-way: the health check passed, the workloads are running, the gauges have
// their first values.
PageData runningPage(PageData page) {
  page.runStartedAt = localAt(14, 2, 7);
  page.runElapsed = Millis(3'725'000);
  page.runStatusText = QStringLiteral("R2: full-cluster training on 3 nodes");
  page.overallProgress = 0.46;
  page.timelineSteps[0].status = QStringLiteral("pass");
  page.timelineSteps[0].startTime = localAt(14, 2, 7);
  page.timelineSteps[0].elapsed = Millis(61'000);
  page.timelineSteps[1].status = QStringLiteral("running");
  page.timelineSteps[1].message = QStringLiteral("Running inference workload on 3 nodes");
  page.timelineSteps[1].startTime = localAt(14, 3, 8);
  page.fp16Tflops = 1581.4;
  page.hbmBandwidthGbps = 3350.2;
  page.interconnectBwGbps = 412.7;
  page.ncclBwGbps = 371.9;
  page.memoryTotalGb = 640;
  page.memoryUsedGb = 402.5;
  return page;
}

// Feeds the wave charts `samples` GPU readings the way a run does, one frame per reading.
void feedGpuSamples(DashboardShell& shell, DashboardFrame frame, int samples) {
  for (int i = 1; i <= samples; ++i) {
    frame.page.gpuMetricsSamples = i;
    frame.page.tdpWatts = 5200 + 2400 * i / samples + (i % 3) * 180;
    frame.page.gpuTemperatureC = 48 + 30.0 * i / samples + (i % 4);
    frame.page.gpuUtilizationPct = 72 + (i % 5) * 4;
    shell.render(frame);
  }
}

// Ends every running entry animation and value glide, as the screen looks once it settles.
void settleAnimations(QWidget& page) {
  for (auto* clock : page.findChildren<QVariantAnimation*>())
    if (clock->loopCount() == 1) clock->setCurrentTime(clock->duration());
}

// A failed second round: three issues, one of them open on its AI suggestion, one still
// being diagnosed, and the offer to contact support.
PageData failedPage(PageData page) {
  page = runningPage(std::move(page));
  page.round = 3;
  page.runStatusText.reset();
  page.timelineSteps[1].status = QStringLiteral("fail");
  page.timelineSteps[1].message = QStringLiteral("NCCL all-reduce below threshold on 2 nodes");
  page.timelineSteps[1].elapsed = Millis(754'000);
  page.suggestionsLoading = true;
  page.showSupportPrompt = true;
  page.issues = {
      issue(QStringLiteral("ISS-nccl_allreduce-gpu-node-02"),
            QStringLiteral("NCCL all-reduce bus bandwidth 112.4 GB/s, below the 300 GB/s floor"),
            {QStringLiteral("gpu-node-02")},
            QStringLiteral("Bandwidth collapses only when node 2 takes part: check its NVLink bridge with "
                           "\"nvidia-smi nvlink --status\" and reseat it; confirm NCCL_IB_HCA matches the "
                           "node's active HCAs.")),
      issue(QStringLiteral("ISS-gpu_burn-gpu-node-03"), QStringLiteral("GPU 5 throttled at 87 °C during burn-in"),
            {QStringLiteral("gpu-node-03")}, QStringLiteral("Verify the chassis fan curve.")),
      issue(QStringLiteral("ISS-ecc_check-gpu-node-02"), QStringLiteral("Uncorrectable ECC errors on GPU 3"),
            {QStringLiteral("gpu-node-02"), QStringLiteral("10.0.0.12")}),
      issue(QStringLiteral("ISS-inference.llama2_70b.multi_node-gpu-node-01"),
            QStringLiteral("inference.llama2_70b.multi_node: rank 1 on gpu-node-02 failed, the job was aborted"),
            {QStringLiteral("gpu-node-01")}),
  };
  // Bisection named node 2; node 1 only lost its ranks to it.
  page.bisections = {BisectionFinding{QStringLiteral("R2"), {QStringLiteral("gpu-node-02")}, false}};
  page.timelineSteps[1].outcome = QStringLiteral("Isolated gpu-node-02 (inference.llama2_70b.multi_node)");
  page.expandedIssueIds = {QStringLiteral("ISS-nccl_allreduce-gpu-node-02")};
  page.rerunFailedNodesOffered = true;
  return page;
}

// Draws `frame` in place of the page state, also after any later change of the state.
void showFrame(UiApp& ui, const DashboardFrame& frame) {
  DashboardShell* shell = ui.page().dashboard();
  shell->view()->setNodeResolver(hostResolver(frame.page.ipListHosts));
  shell->hold(frame);
}

int run(const QString& directory) {
  if (!QDir().mkpath(directory)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(directory));
    return 1;
  }
  Shooter shooter(directory);
  ManualClock& clock = shooter.clock();

  {
    auto ui = shooter.freshApp();
    shooter.shoot(*ui, "01-ips-empty", QSize(480, 390));
  }
  {
    auto ui = shooter.freshApp();
    chooseFile(*ui, "# rack A\n10.0.0.11\n10.0.0.12\ngpu-node-03.lab\n");
    ui->state().toggleSshSettings();
    auto* upload = ui->page().wizardView()->uploadStep();
    QTest::keyClicks(upload->userField()->input(), QStringLiteral("ubuntu"));
    QTest::keyClicks(upload->portField()->input(), QStringLiteral("22"));
    QTest::keyClicks(upload->passwordField()->input(), QStringLiteral("hunter2"));
    shooter.shoot(*ui, "02-ips-draft-ssh-open", QSize(480, 650));
  }
  {
    auto ui = shooter.freshApp();
    ui->state().toggleSshSettings();
    ui->state().setConnectionMode(ConnectionMode::slurm);
    auto* upload = ui->page().wizardView()->uploadStep();
    QTest::keyClicks(upload->partitionField()->input(), QStringLiteral("gpu"));
    QTest::keyClicks(upload->nodesField()->input(), QStringLiteral("16"));
    QTest::keyClicks(upload->loginHostField()->input(), QStringLiteral("login1"));
    QTest::keyClicks(upload->userField()->input(), QStringLiteral("ubuntu"));
    shooter.shoot(*ui, "02b-ips-slurm-open", QSize(480, 642));
  }
  {
    auto ui = shooter.freshApp();
    chooseFile(*ui, "10.0.0.11\n10.0.0.300x\nnode_07\n-gpu08\n", QStringLiteral("nodes.csv"));
    const std::optional<int> card = ui->page().wizardView()->cardHeight();
    shooter.shoot(*ui, "03-ips-error", QSize(480, card ? std::clamp(*card + 40, 200, 800) : 0));
  }
  {
    auto ui = shooter.freshApp();
    reachDeploy(*ui, clock);
    auto gate = ui->api->deployAgentsScript().hold(deployFailure());
    QCoro::connect(ui->state().wizardRunDeploy(), &ui->page(), [] {});
    shooter.shoot(*ui, "04-deploy-busy", QSize(480, 345));
    gate->open();
  }
  {
    auto ui = shooter.freshApp();
    reachDeploy(*ui, clock);
    ui->api->deployAgentsScript().answer(deployFailure());
    QCoro::connect(ui->state().wizardRunDeploy(), &ui->page(), [] {});
    QTest::qWait(50);
    const std::optional<int> card = ui->page().wizardView()->cardHeight();
    shooter.shoot(*ui, "05-deploy-failed", QSize(480, card ? std::clamp(*card + 40, 200, 800) : 0));
  }
  {
    auto ui = shooter.freshApp();
    reachDeploy(*ui, clock);
    ui->api->startAgentsScript().answer(Json::parse(R"({"success": true, "nodes": [
        {"hostname": "10.0.0.11", "started": true},
        {"hostname": "10.0.0.12", "started": true, "already_running": true},
        {"hostname": "gpu-node-03.lab", "started": true, "tunnel_error": "port 9200 busy"}]})"));
    QCoro::connect(ui->state().wizardRunDeploy(), &ui->page(), [] {});
    QTest::qWait(50);
    clock.advance(Millis(400));  // on to Start, which runs by itself; the clock then holds the move on
    shooter.shoot(*ui, "06-start-done", QSize(480, 345));
    clock.advance(Millis(600));  // the move to the dashboard and its reveal
    UiApp::settle(DashReveal::kDurationMs);
    shooter.shoot(*ui, "07-dashboard-idle", QSize(1400, 1175));
  }
  // The run and its issues are drawn from prepared frames, so the pictures do not depend on timing;
  // the end-to-end test shoots the same dashboard during and after a real run.
  {
    auto ui = shooter.freshApp();
    reachDashboard(*ui, clock);
    const DashboardFrame running = dashFrame(runningPage(ui->state().page()),
                                             {{FlowAction::runValidation, ActionState::inProgress}}, localAt(15, 4, 12));
    feedGpuSamples(*ui->page().dashboard(), running, 30);
    DashboardFrame last = running;
    last.page.gpuMetricsSamples = 30;
    last.page.tdpWatts = 7600;
    last.page.gpuTemperatureC = 78;
    last.page.gpuUtilizationPct = 92;
    showFrame(*ui, last);
    settleAnimations(ui->page());
    shooter.shoot(*ui, "08-dashboard-running", QSize(1400, 1175));
  }
  {
    auto ui = shooter.freshApp();
    reachDashboard(*ui, clock);
    const PageData failed = failedPage(ui->state().page());
    showFrame(*ui, dashFrame(failed,
                             {{FlowAction::runValidation, ActionState::failed},
                              {FlowAction::contactSupport, ActionState::available}},
                             localAt(15, 4, 12)));
    settleAnimations(ui->page());
    shooter.shoot(*ui, "09-dashboard-failed", QSize(1400, 1175));
    ui->page().resize(760, 1175);
    shooter.shoot(*ui, "10-dashboard-narrow", QSize(760, 1175));
  }
  return shooter.failures() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orvane::test

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  orvane::OrvanePrototypeApp::applyTheme(app);
  const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  return orvane::test::run(directory);
}
