#include "instrument_pixels.h"
#include "ui/kit/lg_theme.h"
#include "ui/dashboard/metric_gauges_row.h"
#include "ui/dashboard/overall_progress_card.h"
#include "ui/kit/glass_chip.h"
#include "ui/instruments/viz_block_stack.h"
#include "ui/instruments/viz_radial_arc.h"
#include "ui/instruments/viz_wave_chart.h"
#include "workflow/page_data.h"

#include <QCoreApplication>
#include <QVariantAnimation>

#include <vector>

namespace orvane::test {
namespace {

// Moves an instrument's animation clock to `ms` after its start.
void moveClock(QWidget* widget, const char* name, int ms) {
  auto* clock = widget->findChild<QVariantAnimation*>(QString::fromLatin1(name));
  ASSERT_NE(clock, nullptr) << name;
  clock->setCurrentTime(ms);
}

bool clockRunning(QWidget* widget, const char* name) {
  auto* clock = widget->findChild<QVariantAnimation*>(QString::fromLatin1(name));
  return clock && clock->state() == QAbstractAnimation::Running;
}

// A chart fed the way the dashboard feeds it: the counter rises with each sample.
struct Chart {
  VizWaveChart widget;
  int counter = 0;
  Chart() { feed(0, /*paused=*/false, /*newSample=*/false); }
  void feed(double value, bool paused = false, bool newSample = true) {
    counter += newSample ? 1 : 0;
    widget.setInputs(value, QString::number(value, 'f', 1), QStringLiteral("W"), QStringLiteral("TDP (Total)"),
                     paused, 10000, counter);
  }
};

TEST(VizWaveChart, KeepsTheLastSixtySamples) {
  Chart chart;
  for (int i = 1; i <= 60; ++i) chart.feed(i);
  ASSERT_EQ(chart.widget.history().size(), 60);
  EXPECT_EQ(chart.widget.history().first(), 1);
  chart.feed(61);
  ASSERT_EQ(chart.widget.history().size(), 60);
  EXPECT_EQ(chart.widget.history().first(), 2);
  EXPECT_EQ(chart.widget.history().last(), 61);
  EXPECT_EQ(chart.widget.painter().data, chart.widget.history());
}

TEST(VizWaveChart, TakesASampleOnlyWhenTheCounterMovesWhileNotPaused) {
  Chart chart;
  EXPECT_TRUE(chart.widget.history().isEmpty()) << "the starting inputs are no sample";
  chart.feed(10);
  chart.feed(99, false, /*newSample=*/false);
  EXPECT_EQ(chart.widget.history(), QList<double>({10}));
  EXPECT_EQ(chart.widget.painter().valueText, QStringLiteral("10.0")) << "header keeps the accepted sample";

  chart.feed(20, /*paused=*/true);
  chart.feed(30, /*paused=*/true);
  EXPECT_EQ(chart.widget.history(), QList<double>({10}));
  chart.feed(40, false, /*newSample=*/false);  // resumed, counter unchanged since the paused inputs
  EXPECT_EQ(chart.widget.history(), QList<double>({10}));
  chart.feed(50);
  EXPECT_EQ(chart.widget.history(), QList<double>({10, 50}));
  EXPECT_EQ(chart.widget.painter().valueText, QStringLiteral("50.0"));
}

TEST(VizWaveChart, TheLastPointGlidesFromWhereItWasDrawn) {
  Chart chart;
  EXPECT_EQ(chart.widget.painter().valueText, QStringLiteral("0.0")) << "before a sample: the input's text";
  EXPECT_EQ(chart.widget.painter().reveal, 0.0);
  moveClock(&chart.widget, "entry", VizWaveChart::kEntryMs);
  EXPECT_EQ(chart.widget.painter().reveal, 1.0);

  chart.feed(100);
  EXPECT_EQ(chart.widget.lerpedValue(), 0.0);
  moveClock(&chart.widget, "transition", VizWaveChart::kTransitionMs / 2);
  EXPECT_NEAR(chart.widget.lerpedValue(), 50.0, 0.5);  // ease-in-out is symmetric
  EXPECT_NEAR(chart.widget.painter().currentValue, 50.0, 0.5);
  moveClock(&chart.widget, "transition", VizWaveChart::kTransitionMs / 4);
  const double early = chart.widget.lerpedValue();
  EXPECT_LT(early, 25.0) << "slow start";

  // A new sample mid-glide starts from the height drawn now.
  chart.feed(0);
  EXPECT_NEAR(chart.widget.lerpedValue(), early, 1e-9);
  moveClock(&chart.widget, "transition", VizWaveChart::kTransitionMs);
  EXPECT_EQ(chart.widget.lerpedValue(), 0.0);
  EXPECT_EQ(chart.widget.history(), QList<double>({100, 0}));
}

TEST(VizBlockStack, GlidesToANewAmountUnlessTheChangeIsTiny) {
  VizBlockStack stack;
  stack.setInputs(40, 192);
  EXPECT_EQ(stack.shownGb(), 40) << "the first amount is drawn at once";
  EXPECT_FALSE(clockRunning(&stack, "transition"));

  stack.setInputs(40.009, 192);
  EXPECT_FALSE(clockRunning(&stack, "transition"));
  EXPECT_EQ(stack.painter().usedGb, 40);

  stack.setInputs(140, 192);
  EXPECT_TRUE(clockRunning(&stack, "transition"));
  EXPECT_EQ(stack.shownGb(), 40);
  moveClock(&stack, "transition", VizBlockStack::kTransitionMs / 2);
  const double half = stack.shownGb();
  EXPECT_GT(half, 90) << "ease-out: more than half the way at half the time";
  EXPECT_LT(half, 140);
  EXPECT_EQ(stack.painter().usedGb, half);

  stack.setInputs(0, 192);  // retargeted mid-way: starts from what is drawn
  EXPECT_EQ(stack.shownGb(), half);
  moveClock(&stack, "transition", VizBlockStack::kTransitionMs);
  EXPECT_EQ(stack.shownGb(), 0);
}

TEST(VizRadialArc, SweepsInOnceThenFollowsValuesAtOnce) {
  VizRadialArc arc;
  arc.setInputs(1.5, QStringLiteral("3000.0"), QStringLiteral("TFLOPS"), QStringLiteral("FP16 TFLOPS"));
  EXPECT_EQ(arc.painter().value, 0.0);
  moveClock(&arc, "entry", VizRadialArc::kEntryMs / 2);
  EXPECT_GT(arc.painter().value, 0.5) << "ease-out";
  EXPECT_LT(arc.painter().value, 1.0);
  moveClock(&arc, "entry", VizRadialArc::kEntryMs);
  EXPECT_EQ(arc.painter().value, 1.0) << "clamped";
  arc.setInputs(0.25, std::nullopt, QStringLiteral("TFLOPS"), QStringLiteral("FP16 TFLOPS"));
  EXPECT_EQ(arc.painter().value, 0.25);
  EXPECT_EQ(arc.painter().valueText, std::nullopt);
}

TEST(VizBox, ARoundedLightCardWithAHairlineBorder) {
  VizBlockStack stack;
  stack.resize(300, 160);
  stack.setInputs(96, 192);
  QImage image(stack.size(), QImage::Format_ARGB32);
  const QColor ground(0, 0, 255);
  image.fill(ground);
  stack.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const QColor card = QColor::fromRgba(0xFFF7F7F8);
  EXPECT_EQ(image.pixelColor(0, 0), ground) << "the corner is cut";
  EXPECT_EQ(image.pixelColor(299, 159), ground);
  EXPECT_LE(colourDistance(image.pixelColor(6, 100), card), 1) << "fill";
  EXPECT_LE(colourDistance(image.pixelColor(150, 0), over(Qt::black, 0.08, card)), 3) << "top border";
  EXPECT_LE(colourDistance(image.pixelColor(0, 80), over(Qt::black, 0.08, card)), 3) << "left border";
}

// ---- Dashboard compositions ---------------------------------------------------------------

struct Themed : ::testing::Test {
  QWidget root;
  Themed() { new LGThemeScope(&root); }
};

void finishEntries(QWidget* widget) {
  for (auto* clock : widget->findChildren<QVariantAnimation*>()) clock->setCurrentTime(clock->duration());
}

using MetricGaugesRowTest = Themed;

TEST_F(MetricGaugesRowTest, FeedsEachInstrumentItsScaledValue) {
  auto* row = new MetricGaugesRow(&root);
  PageData page;
  page.fp16Tflops = 1000;
  page.hbmBandwidthGbps = 0;
  page.interconnectBwGbps = 450;
  page.ncclBwGbps = 900;
  page.memoryUsedGb = 64;
  page.tdpWatts = 5400;
  page.gpuTemperatureC = 71.25;
  page.gpuUtilizationPct = 88;
  row->setPage(page);
  finishEntries(row);

  struct ArcRow {
    double fraction;
    std::optional<QString> text;
    const char* unit;
    const char* label;
  };
  const std::vector<ArcRow> arcs = {{0.5, QStringLiteral("1000.0"), "TFLOPS", "FP16 TFLOPS"},
                                    {0.0, std::nullopt, "GB/s", "HBM Bandwidth"},
                                    {0.5, QStringLiteral("450.0"), "GB/s", "Interconnect BW"},
                                    {1.0, QStringLiteral("900.0"), "GB/s", "NCCL AllReduce"}};
  ASSERT_EQ(row->arcs().size(), 4);
  for (size_t i = 0; i < arcs.size(); ++i) {
    const RadialArcPainter& p = row->arcs()[qsizetype(i)]->painter();
    EXPECT_DOUBLE_EQ(p.value, arcs[i].fraction) << i;
    EXPECT_EQ(p.valueText, arcs[i].text) << i;
    EXPECT_EQ(p.unit, QString::fromUtf8(arcs[i].unit)) << i;
    EXPECT_EQ(p.label, QString::fromUtf8(arcs[i].label)) << i;
  }
  EXPECT_EQ(row->memory()->painter().totalGb, 192) << "capacity not reported yet";

  struct ChartRow {
    const char* label;
    const char* unit;
    double maximum;
    double value;
    QString text;
  };
  const std::vector<ChartRow> charts = {{"TDP (Total)", "W", 10000, 5400, QStringLiteral("5400.0")},
                                        {"GPU & HBM Ave. Temperature", "\u00B0C", 100, 71.25, QStringLiteral("71.3")},
                                        {"GPU Utilization", "%", 100, 88, QStringLiteral("88.0")}};
  ASSERT_EQ(row->charts().size(), 3);
  for (size_t i = 0; i < charts.size(); ++i) {
    const TimeSeriesChartPainter& p = row->charts()[qsizetype(i)]->painter();
    EXPECT_EQ(p.label, QString::fromUtf8(charts[i].label));
    EXPECT_EQ(p.unit, QString::fromUtf8(charts[i].unit));
    EXPECT_EQ(p.maxValue, charts[i].maximum);
    EXPECT_EQ(p.valueText, std::nullopt) << "no gpu_metrics sample yet";
    EXPECT_TRUE(p.data.isEmpty());
  }

  page.gpuMetricsSamples = 1;
  page.memoryTotalGb = 640;
  row->setPage(page);
  page.gpuMetricsSamples = 2;
  page.runPaused = true;
  row->setPage(page);  // paused: not taken
  EXPECT_EQ(row->memory()->painter().totalGb, 640);
  for (size_t i = 0; i < charts.size(); ++i) {
    const TimeSeriesChartPainter& p = row->charts()[qsizetype(i)]->painter();
    EXPECT_EQ(p.valueText, charts[i].text) << i;
    EXPECT_EQ(p.data, QList<double>({charts[i].value})) << i;
  }
}

TEST_F(MetricGaugesRowTest, ThreeRowsTenPixelsApart) {
  auto* row = new MetricGaugesRow(&root);
  row->resize(900, row->sizeHint().height());
  root.resize(900, 600);
  root.show();
  QCoreApplication::processEvents();
  auto top = [&](QWidget* w) { return w->mapTo(row, QPoint(0, 0)).y(); };
  EXPECT_EQ(row->height(), 145 + 160 + 160 + 20);
  EXPECT_EQ(row->arcs()[0]->height(), 145);
  EXPECT_EQ(top(row->arcs()[3]), 0);
  EXPECT_EQ(row->memory()->height(), 160);
  EXPECT_EQ(top(row->memory()), 155);
  EXPECT_EQ(top(row->charts()[0]), 155);
  EXPECT_EQ(top(row->charts()[1]), 325);
  EXPECT_EQ(top(row->charts()[2]), 325);
  EXPECT_EQ(row->arcs()[1]->x() - row->arcs()[0]->geometry().right() - 1, 10);
}

using OverallProgressCardTest = Themed;

ResolutionIssue issue(QString id) {
  ResolutionIssue issue;
  issue.id = std::move(id);
  return issue;
}

TEST_F(OverallProgressCardTest, PercentStatusChipsAndGaugeColour) {
  struct Case {
    double progress;
    int issues;
    const char* percent;
    const char* status;
    const char* issueChip;
    QRgb colour;
  };
  const std::vector<Case> cases = {
      {0.996, 0, "100%", "COMPLETE", "NO ISSUES", 0xFF1A1A1A},
      {0.994, 0, "99%", "PROGRESS", "NO ISSUES", 0xFF000000},
      {0.994, 1, "99%", "PROGRESS", "1 ISSUE", 0xFFFF5252},
      {0.62, 2, "62%", "PROGRESS", "2 ISSUES", 0xFFFF5252},
      {1.4, 3, "100%", "COMPLETE", "3 ISSUES", 0xFF1A1A1A},
      {-0.3, 0, "0%", "PROGRESS", "NO ISSUES", 0xFF000000},
  };
  auto* card = new OverallProgressCard(&root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    PageData page;
    page.overallProgress = c.progress;
    page.round = 3;
    for (int i = 0; i < c.issues; ++i) page.issues.append(issue(QStringLiteral("ISS-%1").arg(i)));
    card->setPage(page);
    EXPECT_EQ(card->reading().percentText(), QString::fromUtf8(c.percent));
    EXPECT_EQ(card->reading().statusText(), QString::fromUtf8(c.status));
    EXPECT_EQ(card->issueChip()->label(), QString::fromUtf8(c.issueChip));
    EXPECT_EQ(card->roundChip()->label(), QStringLiteral("ROUND 3"));
    EXPECT_EQ(card->gauge().color.rgba(), c.colour);
    EXPECT_EQ(card->gauge().value, std::clamp(c.progress, 0.0, 1.0));
    EXPECT_EQ(card->gauge().strokeWidth, 10);
    EXPECT_EQ(card->gauge().trackColor.rgba(), 0xFFE0E0E0u);
  }
}

TEST_F(OverallProgressCardTest, TheGaugeDrawsItsFillInTheIssueColour) {
  auto* card = new OverallProgressCard(&root);
  PageData page;
  page.overallProgress = 0.5;
  page.issues.append(issue(QStringLiteral("ISS-1")));
  card->setPage(page);
  QWidget* gauge = card->gaugeView();
  EXPECT_EQ(gauge->size(), QSize(180, 168)) << "180 × 160 canvas and room for the top tick";
  QImage image(gauge->size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  gauge->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

  const QPointF centre(90, 8 + 80);
  const double r = (160 - 10) / 2.0;
  const QColor nearEnd = pixelAt(image, onCircle(centre, r, 150 + 115));
  EXPECT_LE(colourDistance(nearEnd, QColor::fromRgba(0xFFFF5252)), 10) << describe(nearEnd);
  EXPECT_LE(colourDistance(pixelAt(image, onCircle(centre, r, 330)), QColor::fromRgba(0xFFE0E0E0)), 3) << "track";
  // The top tick stands above the canvas and is still drawn.
  EXPECT_LT(image.pixelColor(90, 2).green(), 250);
}

}  // namespace
}  // namespace orvane::test
