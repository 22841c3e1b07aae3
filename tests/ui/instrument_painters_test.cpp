#include "instrument_pixels.h"
#include "ui/instruments/dot_matrix_painter.h"
#include "ui/instruments/gauge_painter.h"
#include "ui/instruments/instrument_style.h"
#include "ui/instruments/radial_arc_painter.h"
#include "ui/instruments/time_series_chart_painter.h"

#include <QFontMetricsF>

#include <functional>
#include <vector>

namespace orvane::test {
namespace {

constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kOrange = 0xFFFF9800;
constexpr QRgb kGreen = 0xFF4CAF50;
constexpr QRgb kGround = 0xFFF7F7F8;
constexpr int kTolerance = 8;

#define EXPECT_COLOUR(actual, expected, tolerance, what)                                                  \
  EXPECT_LE(colourDistance((actual), (expected)), (tolerance))                                           \
      << (what) << ": " << describe(actual) << " expected " << describe(expected)

// ---- Radial arc -------------------------------------------------------------------------

struct ArcSample {
  double along;  // fraction of the 270° track
  QColor expected;
};

struct ArcCase {
  const char* name;
  double value;
  std::vector<ArcSample> samples;
  bool anyRedInImage;
};

TEST(RadialArcPainter, FillReachAndColoursAlongTheTrack) {
  const QColor track = QColor::fromRgba(0xFFDCDCE0);
  const QColor red = QColor::fromRgba(kRed), green = QColor::fromRgba(kGreen);
  // Segment centres of a full arc: (i + 0.5) / 80.
  auto mid = [](int i) { return (i + 0.5) / 80; };
  const std::vector<ArcCase> cases = {
      // 0.3 of the track is 81°: red throughout, the track beyond.
      {"0.3", 0.3, {{0.01, red}, {0.15, red}, {0.28, red}, {0.34, track}, {0.6, track}, {0.99, track}}, true},
      // Full: red, then orange, then green as the fill reaches further.
      {"1.0",
       1.0,
       {{mid(10), red},
        {mid(30), red},
        {mid(40), lerpRgb(kRed, kOrange, (mid(40) - 0.4) / 0.2)},
        {mid(55), lerpRgb(kOrange, kGreen, (mid(55) - 0.6) / 0.18)},
        {mid(70), green},
        {mid(79), green}},
       true},
      // Clamped above 1.
      {"1.7", 1.7, {{mid(5), red}, {mid(75), green}}, true},
      // Too little to draw: only the track.
      {"0.0005", 0.0005, {{0.0, track}, {0.002, track}, {0.5, track}}, false},
  };
  const QSize size(200, 145);
  const double r = (200 - 24) / 2.0 * 0.72;
  const QPointF centre(100, 12 + QFontMetricsF(instrument::captionFont()).height() + 10 + r);
  for (const ArcCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image =
        renderPainter(RadialArcPainter{c.value, QStringLiteral("42.0"), QStringLiteral("GB/s"), QStringLiteral("X")},
                      size, QColor::fromRgba(kGround));
    for (const ArcSample& s : c.samples) {
      const QPointF at = onCircle(centre, r, 135 + s.along * 270);
      EXPECT_COLOUR(pixelAt(image, at), s.expected, kTolerance, "at " + std::to_string(s.along));
    }
    bool anyRed = false;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) anyRed |= colourDistance(image.pixelColor(x, y), red) <= kTolerance;
    EXPECT_EQ(anyRed, c.anyRedInImage);
  }
}

// ---- Dot matrix -------------------------------------------------------------------------

struct DotCase {
  const char* name;
  QSize size;
  double used;
  double total;
  int columns;
  int rows;
  int lit;
  QColor fill;
  QString number;
  QString percent;
};

TEST(DotMatrixPainter, GridSizeLitDotsAndFillOrder) {
  const std::vector<DotCase> cases = {
      {"half full, 160 high", {300, 160}, 96, 192, 27, 9, 122, lerpRgb(kGreen, kOrange, 0.5 / 0.7), "96.0", "50.0%"},
      {"74 high has one row", {300, 74}, 150, 192, 27, 1, 21, lerpRgb(kOrange, kRed, (150.0 / 192 - 0.7) / 0.3),
       "150.0", "78.1%"},
      {"400 wide has 30 columns", {400, 160}, 48, 192, 30, 9, 68, lerpRgb(kGreen, kOrange, 0.25 / 0.7), "48.0",
       "25.0%"},
      {"used above total: all lit, red", {200, 160}, 250, 192, 17, 9, 153, QColor::fromRgba(kRed), "250.0",
       "100.0%"},
      {"nothing used", {200, 160}, 0, 192, 17, 9, 0, QColor::fromRgba(kGreen), "\u2014", "0.0%"},
  };
  const QColor unlit = QColor::fromRgba(0xFFE8E8E8);
  const QColor ground = QColor::fromRgba(kGround);
  for (const DotCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DotMatrixPainter painter{c.used, c.total};
    EXPECT_EQ(painter.numberText(), c.number);
    EXPECT_EQ(painter.percentText(), c.percent);
    EXPECT_EQ(painter.totalText(), QStringLiteral("/ 192 GB"));
    const QImage image = renderPainter(painter, c.size, ground);

    // Where the grid must stand, from its rules: centred between the margins.
    const double gridWidth = (c.columns - 1) * 10 + 7, gridHeight = (c.rows - 1) * 10 + 7;
    const double left = 12 + (c.size.width() - 24 - gridWidth) / 2;
    const double top = 60 + (c.size.height() - 8 - 60 - gridHeight) / 2;
    auto centre = [&](int column, int fromBottom) {
      return QPointF(left + 3.5 + column * 10, top + 3.5 + (c.rows - 1 - fromBottom) * 10);
    };
    int lit = 0, misplaced = 0;
    for (int column = 0; column < c.columns; ++column) {
      for (int row = 0; row < c.rows; ++row) {
        const QColor seen = pixelAt(image, centre(column, row));
        const bool shouldLight = c.rows * column + row < c.lit;
        lit += colourDistance(seen, c.fill) <= kTolerance && shouldLight;
        misplaced += colourDistance(seen, shouldLight ? c.fill : unlit) > kTolerance;
      }
    }
    EXPECT_EQ(lit, c.lit);
    EXPECT_EQ(misplaced, 0);
    // Nothing one pitch beyond the grid on any side.
    for (int row = 0; row < c.rows; ++row) {
      EXPECT_COLOUR(pixelAt(image, centre(-1, row)), ground, 2, "left of the grid");
      EXPECT_COLOUR(pixelAt(image, centre(c.columns, row)), ground, 2, "right of the grid");
    }
    for (int column = 0; column < c.columns; ++column) {
      EXPECT_COLOUR(pixelAt(image, centre(column, -1)), ground, 2, "below the grid");
      EXPECT_COLOUR(pixelAt(image, centre(column, c.rows)), ground, 2, "above the grid");
    }
  }
}

// ---- Time series chart ------------------------------------------------------------------

struct ChartGeometry {
  QSize size{300, 160};
  double bottom() const { return size.height() - 8.0; }
  double warning() const { return 64 + (bottom() - 64) * 0.08; }
  double yFor(double fraction) const { return bottom() - fraction * (bottom() - warning()); }
};

TimeSeriesChartPainter chart(QList<double> data, double maxValue = 100, double reveal = 1) {
  const double current = data.isEmpty() ? 0 : data.last();
  return {QStringLiteral("50.0"), data, QStringLiteral("GPU Utilization"), QStringLiteral("%"), reveal, maxValue,
          current, 1.0};
}

TEST(TimeSeriesChartPainter, ASingleSampleDrawsItsMarkerAtTheLeftEdgeAndNoArea) {
  const ChartGeometry g;
  const QColor ground = QColor::fromRgba(kGround);
  const QImage one = renderPainter(chart({50}), g.size, ground);
  const QImage two = renderPainter(chart({50, 50}), g.size, ground);
  const double y = g.yFor(0.5);

  // Marker: white dot in the middle, the colour of half scale around it.
  const QColor marker = lerpRgb(kGreen, kOrange, 0.5 / 0.6);
  EXPECT_COLOUR(pixelAt(one, {12.2, y}), QColor(Qt::white), kTolerance, "marker centre");
  EXPECT_COLOUR(pixelAt(one, {14.6, y}), marker, kTolerance, "marker ring");
  EXPECT_COLOUR(pixelAt(one, {9.4, y}), marker, kTolerance, "marker ring, left");

  // Under the line: bare ground with one sample, the area's tint with two.
  const QPointF underLine(150, (y + g.bottom()) / 2);
  EXPECT_COLOUR(pixelAt(one, underLine), ground, 1, "no area for one sample");
  EXPECT_GT(colourDistance(pixelAt(two, underLine), ground), 4) << "two samples fill the area";
}

TEST(TimeSeriesChartPainter, SamplesAboveFullScaleStayOnTheWarningLine) {
  const ChartGeometry g;
  const QColor ground = QColor::fromRgba(kGround);
  const double yw = g.warning();
  struct Case {
    const char* name;
    QList<double> data;
    double maxValue;
  };
  const std::vector<Case> cases = {{"above maximum", {50, 400, 150}, 100},
                                   {"maximum 0 counts as 1", {0.5, 2, 3}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = renderPainter(chart(c.data, c.maxValue), g.size, ground);
    // The middle point sits on the warning line, drawn in the line's red.
    EXPECT_COLOUR(pixelAt(image, {150, yw + 0.5}), QColor::fromRgba(kRed), 24, "middle point");
    // Nothing of the chart between the plot's top and the line (clear of "Warning Line").
    int drawn = 0;
    for (int y = 64; y < int(yw) - 2; ++y)
      for (int x = 12; x < 230; ++x) drawn += colourDistance(image.pixelColor(x, y), ground) > 2;
    EXPECT_EQ(drawn, 0);
    // The last point glides to the line as well: the red marker at the right edge.
    EXPECT_COLOUR(pixelAt(image, {288 + 2.6, yw + 0.5}), QColor::fromRgba(kRed), kTolerance, "last marker");
  }
}

TEST(TimeSeriesChartPainter, HeaderAndWarningLineAreDrawnBeforeTheReveal) {
  const ChartGeometry g;
  const QColor ground = QColor::fromRgba(kGround);
  const double yw = g.warning();
  const QImage hidden = renderPainter(chart({50, 60}, 100, 0.005), g.size, ground);
  const QImage empty = renderPainter(chart({}), g.size, ground);
  for (const QImage* image : {&hidden, &empty}) {
    // A dash from x = 12 to 16, a gap to 19.
    EXPECT_GT(colourDistance(pixelAt(*image, {13, yw}), ground), 20) << "dash";
    EXPECT_COLOUR(pixelAt(*image, {17.5, yw}), ground, 1, "gap between dashes");
    // No line, area or marker.
    for (double x : {12.0, 150.0, 287.0})
      for (double y : {g.yFor(0.5), g.yFor(0.6), g.bottom() - 2})
        EXPECT_COLOUR(pixelAt(*image, {x, y}), ground, 1, "plot at " + std::to_string(x));
  }
}

// ---- Progress gauge ---------------------------------------------------------------------

TEST(GaugePainter, FiveTicksAndAFillThatDeepensTowardsItsEnd) {
  const QSize size(200, 200);
  constexpr int margin = 12;
  const QPointF centre(100 + margin, 100 + margin);
  const double r = (200 - 10) / 2.0;
  const QColor black(Qt::black);
  const QImage image = renderPainter(GaugePainter{0.5, QColor::fromRgba(0xFFE0E0E0), QColor(255, 0, 0), 10}, size,
                                     black, margin);

  // Ticks: #E0E0E0 at half opacity over black, between r + 8 and r + 13.
  auto brightestNear = [&](QPointF p) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) best = std::max(best, image.pixelColor(int(p.x()) + dx, int(p.y()) + dy).green());
    return best;
  };
  for (int k = 0; k <= 4; ++k) {
    const double angle = 150 + k * 60;
    EXPECT_GT(brightestNear(onCircle(centre, r + 10.5, angle)), 60) << "tick " << k;
    EXPECT_LE(brightestNear(onCircle(centre, r + 10.5, angle + 30)), 2) << "between ticks after " << k;
  }

  // Fill over the first half of the track, drawn over it: 60 % red at its start, deepening
  // to full red at its end.
  const QColor track = QColor::fromRgba(0xFFE0E0E0);
  const QColor start = pixelAt(image, onCircle(centre, r, 155));
  const QColor middle = pixelAt(image, onCircle(centre, r, 210));
  const QColor end = pixelAt(image, onCircle(centre, r, 268));
  EXPECT_COLOUR(start, over(QColor(255, 0, 0), 0.6 + 0.4 * 5 / 120, track), 4, "start");
  EXPECT_COLOUR(middle, over(QColor(255, 0, 0), 0.6 + 0.4 * 60 / 120, track), 4, "middle");
  EXPECT_COLOUR(end, over(QColor(255, 0, 0), 0.6 + 0.4 * 118 / 120, track), 4, "end");
  // The rest is track, the gap at the bottom stays clear.
  EXPECT_COLOUR(pixelAt(image, onCircle(centre, r, 330)), QColor::fromRgba(0xFFE0E0E0), 3, "track");
  EXPECT_COLOUR(pixelAt(image, onCircle(centre, r, 90)), black, 0, "gap");
}

// ---- Repaint decisions ------------------------------------------------------------------

struct RepaintCase {
  const char* name;
  std::function<bool()> repaints;
  bool expected;
};

TEST(InstrumentPainters, RepaintOnlyForWhatTheyShowChanging) {
  const GaugePainter gauge{0.5, Qt::gray, Qt::black, 10};
  const RadialArcPainter arc{0.5, QStringLiteral("1.0"), QStringLiteral("GB/s"), QStringLiteral("A")};
  const DotMatrixPainter dots{10, 192};
  const TimeSeriesChartPainter wave = chart({1, 2, 3});
  auto with = [](auto painter, auto change) {
    change(painter);
    return painter;
  };
  const std::vector<RepaintCase> cases = {
      {"gauge value", [&] { return with(gauge, [](auto& p) { p.value = 0.6; }).shouldRepaint(gauge); }, true},
      {"gauge colour", [&] { return with(gauge, [](auto& p) { p.color = Qt::red; }).shouldRepaint(gauge); }, true},
      {"gauge track", [&] { return with(gauge, [](auto& p) { p.trackColor = Qt::red; }).shouldRepaint(gauge); }, false},
      {"gauge width", [&] { return with(gauge, [](auto& p) { p.strokeWidth = 4; }).shouldRepaint(gauge); }, false},
      {"arc value", [&] { return with(arc, [](auto& p) { p.value = 0.7; }).shouldRepaint(arc); }, true},
      {"arc text", [&] { return with(arc, [](auto& p) { p.valueText.reset(); }).shouldRepaint(arc); }, true},
      {"arc label", [&] { return with(arc, [](auto& p) { p.label = QStringLiteral("B"); }).shouldRepaint(arc); },
       false},
      {"dots used", [&] { return with(dots, [](auto& p) { p.usedGb = 11; }).shouldRepaint(dots); }, true},
      {"dots total", [&] { return with(dots, [](auto& p) { p.totalGb = 96; }).shouldRepaint(dots); }, false},
      {"wave same", [&] { return wave.shouldRepaint(wave); }, false},
      {"wave one more", [&] { return with(wave, [](auto& p) { p.data.append(4); }).shouldRepaint(wave); }, true},
      {"wave last", [&] { return with(wave, [](auto& p) { p.data.last() = 9; }).shouldRepaint(wave); }, true},
      {"wave first", [&] { return with(wave, [](auto& p) { p.data.first() = 9; }).shouldRepaint(wave); }, false},
      {"wave reveal", [&] { return with(wave, [](auto& p) { p.reveal = 0.5; }).shouldRepaint(wave); }, true},
      {"wave transition", [&] { return with(wave, [](auto& p) { p.transition = 0.5; }).shouldRepaint(wave); }, true},
      {"wave current", [&] { return with(wave, [](auto& p) { p.currentValue = 7; }).shouldRepaint(wave); }, false},
      {"wave maximum", [&] { return with(wave, [](auto& p) { p.maxValue = 5; }).shouldRepaint(wave); }, false},
      {"wave both empty", [&] { return chart({}).shouldRepaint(with(chart({}), [](auto& p) { p.unit.clear(); })); },
       false},
  };
  for (const RepaintCase& c : cases) EXPECT_EQ(c.repaints(), c.expected) << c.name;
}

}  // namespace
}  // namespace orvane::test
