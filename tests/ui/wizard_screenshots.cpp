// Renders the setup wizard in its typical states to PNG files, so that people can look at
// the screens without a display: wizard_screenshots <output directory>.
#include "support/manual_clock.h"
#include "support/scripted_platform.h"
#include "ui/dash_reveal.h"
#include "ui/ssh_field.h"
#include "ui/wizard_upload_step.h"
#include "ui/wizard_view.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>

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
    const bool saved = !image.isNull() && image.save(path);
    std::printf("%s %s (%dx%d)%s\n", saved ? "wrote" : "FAILED to write", qPrintable(path), ui.page().width(),
                ui.page().height(), sized ? "" : " — unexpected window size");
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
    shooter.shoot(*ui, "07-dashboard-shell", QSize(1400, 1175));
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
