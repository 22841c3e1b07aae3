#include "ui/dashboard/overall_progress_card.h"

#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"
#include "workflow/page_data.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr QSize kCanvas(180, 160);
// The top tick stands out of the canvas by up to this much.
constexpr int kTickRoom = 8;
constexpr double kStrokeWidth = 10;

}  // namespace

ProgressReading ProgressReading::of(double overallProgress) {
  ProgressReading reading;
  reading.fraction = std::isnan(overallProgress) ? 0.0 : std::clamp(overallProgress, 0.0, 1.0);
  reading.percent = int(std::lround(reading.fraction * 100));
  reading.complete = reading.percent >= 100;
  return reading;
}

QString ProgressReading::percentText() const { return QString::number(percent) + u'%'; }

QString ProgressReading::statusText() const {
  return complete ? QStringLiteral("COMPLETE") : QStringLiteral("PROGRESS");
}

QString issueChipText(qsizetype issues) {
  if (issues == 0) return QStringLiteral("NO ISSUES");
  return QString::number(issues) + QStringLiteral(" ISSUE") + (issues >= 2 ? QStringLiteral("S") : QString());
}

// The gauge with the percentage and its status word in the middle.
class ProgressGauge : public QWidget {
 public:
  explicit ProgressGauge(QWidget* parent) : QWidget(parent) {
    setFixedSize(kCanvas.width(), kCanvas.height() + kTickRoom);
    m_painter.trackColor = QColor::fromRgba(OverallProgressCard::kTrack);
    m_painter.color = QColor::fromRgba(OverallProgressCard::kClean);
    m_painter.strokeWidth = kStrokeWidth;
  }

  void setState(const ProgressReading& reading, QColor color) {
    GaugePainter next = m_painter;
    next.value = reading.fraction;
    next.color = color;
    const bool repaint = next.shouldRepaint(m_painter);
    m_painter = next;
    m_reading = reading;
    if (repaint) update();
  }

  const GaugePainter& painter() const { return m_painter; }
  const ProgressReading& reading() const { return m_reading; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.translate(0, kTickRoom);
    m_painter.paint(p, QSizeF(kCanvas));

    const QPointF centre(kCanvas.width() / 2.0, kCanvas.height() / 2.0);
    const QFont percentFont = sansFont(32, QFont::Bold);
    const QFont statusFont = withLetterSpacing(monoFont(10, QFont::Medium), 1.2);
    const QFontMetricsF percentMetrics(percentFont), statusMetrics(statusFont);
    const double top = centre.y() - (percentMetrics.height() + statusMetrics.height()) / 2;
    const QRectF percentBox(0, top, kCanvas.width(), percentMetrics.height());
    const QRectF statusBox(0, percentBox.bottom(), kCanvas.width(), statusMetrics.height());
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(percentFont);
    p.setPen(Qt::black);
    p.drawText(percentBox, Qt::AlignCenter, m_reading.percentText());
    p.setFont(statusFont);
    p.setPen(QColor::fromRgba(0xFF999999));
    p.drawText(statusBox, Qt::AlignCenter, m_reading.statusText());
  }

 private:
  GaugePainter m_painter;
  ProgressReading m_reading;
};

OverallProgressCard::OverallProgressCard(QWidget* parent)
    : GlassPanel(parent),
      m_gauge(new ProgressGauge(this)),
      m_roundChip(new GlassChip(QString(), std::nullopt, this)),
      m_issueChip(new GlassChip(QString(), std::nullopt, this)) {
  setPadding(QMargins(16, 16, 16, 16));
  QVBoxLayout* layout = contentLayout();
  layout->addWidget(makeLabel(QStringLiteral("Overall Progress"), sansFont(15, QFont::DemiBold), Qt::black, this));
  layout->addSpacing(8);
  layout->addWidget(m_gauge, 0, Qt::AlignHCenter);
  layout->addSpacing(8);
  auto* chips = new QHBoxLayout();
  chips->setSpacing(8);
  chips->addStretch(1);
  chips->addWidget(m_roundChip);
  chips->addWidget(m_issueChip);
  chips->addStretch(1);
  layout->addLayout(chips);
  setPage(PageData{});
}

void OverallProgressCard::setPage(const PageData& page) {
  const ProgressReading reading = ProgressReading::of(page.overallProgress);
  const bool clean = page.issues.isEmpty();
  const QRgb color = reading.complete ? kComplete : clean ? kClean : kIssues;
  m_gauge->setState(reading, QColor::fromRgba(color));
  m_roundChip->setLabel(QStringLiteral("ROUND ") + QString::number(page.round));
  m_issueChip->setLabel(issueChipText(page.issues.size()));
  m_issueChip->setColor(QColor::fromRgba(clean ? kComplete : kIssues));
}

const ProgressReading& OverallProgressCard::reading() const { return m_gauge->reading(); }
const GaugePainter& OverallProgressCard::gauge() const { return m_gauge->painter(); }
QWidget* OverallProgressCard::gaugeView() const { return m_gauge; }

}  // namespace orvane
