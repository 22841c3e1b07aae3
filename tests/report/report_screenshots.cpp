// Renders the report preview and the report button's faces to PNG files, so that people can
// look at them without a display: report_screenshots <output directory>.
#include "ui/kit/lg_theme.h"
#include "ui/orvane_prototype_app.h"
#include "ui/report/report_button.h"
#include "ui/report/report_preview_dialog.h"
#include "workflow/report/report_markdown.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace orvane {
namespace {

QString sampleReport() {
  ReportInputs inputs;
  inputs.sessionLabel = QStringLiteral("6f1c2a9e-3d4b-4c5e-9f10-a1b2c3d4e5f6");
  inputs.fp16Tflops = 989.4;
  inputs.hbmBandwidthGbps = 3352.7;
  inputs.memoryTotalGb = 640;
  inputs.interconnectBwGbps = 450;
  inputs.ncclBwGbps = 182.3;
  inputs.tdpWatts = 700;
  inputs.issues = {{QStringLiteral("ISS-stress.gemm-gpu-node-02"),
                    QStringLiteral("validation"),
                    QStringLiteral("stress.gemm failed on gpu-node-02"),
                    {QStringLiteral("10.0.0.12")},
                    std::nullopt}};
  inputs.checkResults = {Json{{"test_id", "health.1.1"},
                              {"node", "gpu-node-01"},
                              {"status", "PASSED"},
                              {"raw_output", "5.15.0-91-generic"}},
                         Json{{"test_id", "health.1.1"},
                              {"node", "gpu-node-02"},
                              {"status", "PASSED"},
                              {"raw_output", "5.15.0-94-generic"}}};
  return appendAdvisorySection(buildLocalReportMarkdown(inputs, QDate(2024, 3, 7)), inputs.checkResults);
}

bool save(const QImage& image, const QString& directory, const char* name) {
  const QString path = QDir(directory).filePath(QString::fromUtf8(name));
  const bool ok = !image.isNull() && image.save(path);
  std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED to write", qPrintable(path), image.width(), image.height());
  return ok;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  OrvanePrototypeApp::applyTheme(app);
  const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("report_screenshots");
  if (!QDir().mkpath(directory)) return 1;

  QWidget window;
  new LGThemeScope(&window);
  window.resize(1440, 900);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  ReportPreviewDialog dialog(sampleReport(), &window);
  dialog.open();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 1;
  QTest::qWait(100);
  // The dialog draws its own rounded white card; grey behind it shows the corners.
  QImage preview(dialog.size(), QImage::Format_ARGB32);
  preview.fill(QColor(120, 120, 120));
  dialog.render(&preview, QPoint(), QRegion(), QWidget::DrawChildren);
  bool ok = save(preview, directory, "report_preview.png");

  QWidget panel;
  new LGThemeScope(&panel);
  panel.setAutoFillBackground(true);
  QPalette palette = panel.palette();
  palette.setColor(QPalette::Window, Qt::white);
  panel.setPalette(palette);
  auto* layout = new QVBoxLayout(&panel);
  layout->setSpacing(12);
  const struct {
    ActionState state;
    bool enabled, generating, ready;
  } faces[] = {{ActionState::locked, false, false, false},   {ActionState::available, false, false, false},
               {ActionState::available, true, false, false}, {ActionState::inProgress, false, true, false},
               {ActionState::completed, true, false, false}, {ActionState::completed, true, false, true}};
  for (const auto& face : faces) {
    auto* button = new ReportButton(&panel);
    button->setInputs(face.state, face.enabled, face.generating, face.ready);
    layout->addWidget(button);
  }
  panel.resize(340, 6 * ReportButton::kHeight + 7 * 12);
  panel.show();
  if (!QTest::qWaitForWindowExposed(&panel)) return 1;
  QTest::qWait(ReportButton::kFadeMs + 200);
  ok = save(panel.grab().toImage(), directory, "report_buttons.png") && ok;
  return ok ? 0 : 1;
}
