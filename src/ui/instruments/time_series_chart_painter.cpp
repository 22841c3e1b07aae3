#include "ui/instruments/time_series_chart_painter.h"

#include "ui/kit/fonts.h"
#include "ui/instruments/instrument_style.h"
#include "ui/kit/lg_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane {

using namespace instrument;

namespace {

const QColor kWarningColor = QColor::fromRgba(0xFFE8A0A0);
constexpr double kDash = 4;
constexpr double kDashPitch = 7;
constexpr double kMinReveal = 0.01;
constexpr double kGlowRadius = 6;
constexpr double kGlowSigma = 6;
constexpr double kMarkerRadius = 3.5;
constexpr double kMarkerDotRadius = 1.8;

QColor red() { return QColor::fromRgba(kRed); }
QColor orange() { return QColor::fromRgba(kOrange); }
QColor green() { return QColor::fromRgba(kGreen); }

// clamp without the ordering precondition: a canvas too short for a plot keeps lo.
double bound(double lo, double v, double hi) { return std::max(lo, std::min(v, hi)); }

// Opacity of a disc of kGlowRadius blurred with a Gaussian of kGlowSigma, sampled at
// evenly spaced distances from its centre out to where it fades away. Computed once.
constexpr int kGlowSamples = 25;
constexpr double kGlowReach = kGlowRadius + 3 * kGlowSigma;

const std::array<double, kGlowSamples>& glowProfile() {
  static const std::array<double, kGlowSamples> profile = [] {
    std::array<double, kGlowSamples> result{};
    constexpr double step = 0.25;
    const double norm = step * step / (2 * M_PI * kGlowSigma * kGlowSigma);
    for (int k = 0; k < kGlowSamples; ++k) {
      const double px = k * kGlowReach / (kGlowSamples - 1);
      double sum = 0;
      for (double x = -kGlowRadius + step / 2; x < kGlowRadius; x += step) {
        for (double y = -kGlowRadius + step / 2; y < kGlowRadius; y += step) {
          if (x * x + y * y > kGlowRadius * kGlowRadius) continue;
          const double dx = x - px;
          sum += std::exp(-(dx * dx + y * y) / (2 * kGlowSigma * kGlowSigma));
        }
      }
      result[size_t(k)] = sum * norm;
    }
    return result;
  }();
  return profile;
}

void drawGlow(QPainter& painter, QPointF centre, QColor color, double opacity) {
  QRadialGradient gradient(centre, kGlowReach);
  const auto& profile = glowProfile();
  for (int k = 0; k < kGlowSamples; ++k)
    gradient.setColorAt(double(k) / (kGlowSamples - 1), withAlpha(color, opacity * profile[size_t(k)]));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(centre, kGlowReach, kGlowReach);
}

QColor markerColor(double t) {
  return t <= 0.6 ? lerp(green(), orange(), t / 0.6) : lerp(orange(), red(), (t - 0.6) / 0.4);
}

}  // namespace

double TimeSeriesChartPainter::plotBottom(QSizeF size) { return size.height() - kBottomMargin; }

double TimeSeriesChartPainter::warningLineY(QSizeF size) { return kPlotTop + (plotBottom(size) - kPlotTop) * 0.08; }

QPointF TimeSeriesChartPainter::point(int i, QSizeF size) const {
  const int n = int(data.size());
  const double x = kSideMargin + double(i) / std::max(n - 1, 1) * (size.width() - 2 * kSideMargin);
  const double sample = i == n - 1 ? currentValue : data[i];
  const double range = maxValue > 0 ? maxValue : 1.0;
  const double g = std::clamp(sample / range, 0.0, 1.0);
  const double bottom = plotBottom(size);
  const double y = bound(kPlotTop, bottom - g * (bottom - warningLineY(size)) * reveal, bottom);
  return {x, y};
}

void TimeSeriesChartPainter::paint(QPainter& painter, QSizeF size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);

  // Header: caption, number, unit on a line 2 px above the number's bottom.
  drawText(painter, {kCaptionX, kCaptionY}, label, captionFont(), QColor::fromRgba(kCaptionColor));
  const QPointF numberAt(kCaptionX, kCaptionY + textSize(label, captionFont()).height() + 2);
  const QString number = valueText.value_or(kNoValue);
  const QSizeF numberSize = textSize(number, numberFont());
  drawText(painter, numberAt, number, numberFont(), QColor::fromRgba(kNumberColor));
  const QString unitText = u' ' + unit;
  drawText(painter,
           {numberAt.x() + numberSize.width() + 2,
            numberAt.y() + numberSize.height() - 2 - textSize(unitText, unitFont()).height()},
           unitText, unitFont(), QColor::fromRgba(kUnitColor));

  // Warning line at full scale.
  const double left = kSideMargin;
  const double right = size.width() - kSideMargin;
  const double bottom = plotBottom(size);
  const double yw = warningLineY(size);
  painter.setPen(QPen(kWarningColor, 0.8, Qt::SolidLine, Qt::FlatCap));
  for (double x = left; x < right; x += kDashPitch) painter.drawLine(QPointF(x, yw), QPointF(std::min(x + kDash, right), yw));
  const QString warning = QStringLiteral("Warning Line");
  const QFont warningFont = sansFont(7, QFont::Medium);
  const QSizeF warningSize = textSize(warning, warningFont);
  drawText(painter, {right - warningSize.width(), yw - 2 - warningSize.height()}, warning, warningFont, kWarningColor);

  if (reveal < kMinReveal || data.isEmpty()) {
    painter.restore();
    return;
  }

  // The line: flat tangents at every sample, control points at the horizontal midpoints.
  QPainterPath line;
  QPointF previous = point(0, size);
  line.moveTo(previous);
  for (int i = 1; i < data.size(); ++i) {
    const QPointF next = point(i, size);
    const double mid = (previous.x() + next.x()) / 2;
    line.cubicTo(QPointF(mid, previous.y()), QPointF(mid, next.y()), next);
    previous = next;
  }
  const QPointF first = point(0, size);
  const QPointF last = previous;

  QPainterPath area = line;
  area.lineTo(last.x(), bottom);
  area.lineTo(first.x(), bottom);
  area.closeSubpath();
  QLinearGradient areaFill(0, yw, 0, bottom);
  areaFill.setColorAt(0.0, withAlpha(red(), 0.35 * reveal));
  areaFill.setColorAt(0.3, withAlpha(orange(), 0.25 * reveal));
  areaFill.setColorAt(0.6, withAlpha(green(), 0.15 * reveal));
  areaFill.setColorAt(1.0, withAlpha(green(), 0.02));
  painter.setPen(Qt::NoPen);
  painter.setBrush(areaFill);
  painter.drawPath(area);

  QLinearGradient stroke(0, yw, 0, bottom);
  stroke.setColorAt(0.0, red());
  stroke.setColorAt(0.35, orange());
  stroke.setColorAt(0.7, green());
  stroke.setColorAt(1.0, green());
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(stroke), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(line);

  const double t = bottom > yw ? std::clamp((bottom - last.y()) / (bottom - yw), 0.0, 1.0) : 0.0;
  const QColor marker = markerColor(t);
  drawGlow(painter, last, marker, 0.2 * reveal);
  painter.setBrush(marker);
  painter.drawEllipse(last, kMarkerRadius, kMarkerRadius);
  painter.setBrush(Qt::white);
  painter.drawEllipse(last, kMarkerDotRadius, kMarkerDotRadius);
  painter.restore();
}

bool TimeSeriesChartPainter::shouldRepaint(const TimeSeriesChartPainter& previous) const {
  if (data.size() != previous.data.size() || reveal != previous.reveal || transition != previous.transition) return true;
  return !data.isEmpty() && !previous.data.isEmpty() && data.last() != previous.data.last();
}

}  // namespace orvane
