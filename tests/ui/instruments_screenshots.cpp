// Renders the dashboard's instruments with live values to PNG files, so that people can look
// at them without a display: instruments_screenshots <output directory>.
#include "ui/kit/lg_theme.h"
#include "ui/dashboard/metric_gauges_row.h"
#include "ui/orvane_prototype_app.h"
#include "ui/dashboard/overall_progress_card.h"
#include "workflow/page_data.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QImage>
#include <QVariantAnimation>
#include <QtMath>

#include <cstdio>

namespace orvane::test {
namespace {

// The dashboard's grey page with the progress card on the left and the gauges beside it.
struct Board {
  QWidget page;
  OverallProgressCard* card;
  MetricGaugesRow* gauges;

  Board() {
    new LGThemeScope(&page);
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFFF5F5F5));
    page.setPalette(palette);
    auto* layout = new QHBoxLayout(&page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    card = new OverallProgressCard(&page);
    card->setFixedWidth(240);
    layout->addWidget(card, 0, Qt::AlignTop);
    gauges = new MetricGaugesRow(&page);
    layout->addWidget(gauges, 1, Qt::AlignTop);
    page.resize(1120, 525);
  }

  // Ends every running entry or transition, as the screen looks once it settles.
  void settle() {
    for (auto* clock : page.findChildren<QVariantAnimation*>()) clock->setCurrentTime(clock->duration());
  }

  bool shoot(const QString& directory, const char* name) {
    page.show();
    QCoreApplication::processEvents();
    const QImage image = page.grab().toImage();
    const QString path = QDir(directory).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
    const bool saved = !image.isNull() && image.save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED to write", qPrintable(path), image.width(),
                image.height());
    return saved;
  }
};

// Thirty samples of a run under load: power and temperature climbing, utilisation high.
PageData liveRun(int samples) {
  PageData page;
  page.round = 2;
  page.overallProgress = 0.62;
  for (const char* id : {"ISS-nccl-gpu-node-02", "ISS-ecc-gpu-node-03"}) {
    ResolutionIssue issue;
    issue.id = QString::fromLatin1(id);
    page.issues.append(issue);
  }
  page.fp16Tflops = 1581.4;
  page.hbmBandwidthGbps = 3350.2;
  page.interconnectBwGbps = 412.7;
  page.ncclBwGbps = 96.3;
  page.memoryTotalGb = 640;
  page.memoryUsedGb = 401.6;
  page.gpuMetricsSamples = samples;
  const double t = samples / 30.0;
  page.tdpWatts = 3200 + 4200 * t + 600 * std::sin(samples * 0.7);
  page.gpuTemperatureC = 45 + 30 * t + 3 * std::sin(samples * 1.3);
  page.gpuUtilizationPct = std::min(100.0, 62 + 30 * t + 6 * std::cos(samples * 0.9));
  return page;
}

int run(const QString& directory) {
  if (!QDir().mkpath(directory)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(directory));
    return 1;
  }
  int failures = 0;
  {
    Board board;
    PageData page;
    board.card->setPage(page);
    board.gauges->setPage(page);
    board.settle();
    failures += board.shoot(directory, "instruments-idle") ? 0 : 1;
  }
  {
    Board board;
    board.gauges->setPage(PageData{});
    for (int samples = 1; samples <= 30; ++samples) board.gauges->setPage(liveRun(samples));
    board.card->setPage(liveRun(30));
    board.settle();
    failures += board.shoot(directory, "instruments-live") ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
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
