#include "ui/kit/spinner.h"

#include <QPainter>

namespace orvane {

void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke, qreal phase) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  // Qt angles are in 1/16 degree, counter-clockwise; the arc turns clockwise.
  const int start = int(-phase * 360.0 * 16.0) + 90 * 16;
  painter.drawArc(ring, start, -270 * 16);
  painter.restore();
}

SpinClock::SpinClock(QWidget* owner) : QObject(owner) {
  m_turn.setStartValue(0.0);
  m_turn.setEndValue(1.0);
  m_turn.setDuration(1000);
  m_turn.setLoopCount(-1);
  connect(&m_turn, &QVariantAnimation::valueChanged, owner, qOverload<>(&QWidget::update));
}

void SpinClock::setRunning(bool running) {
  if (running && m_turn.state() != QAbstractAnimation::Running) m_turn.start();
  if (!running) m_turn.stop();
}

qreal SpinClock::phase() const { return m_turn.currentValue().toReal(); }

Spinner::Spinner(int diameter, qreal stroke, QColor color, QWidget* parent)
    : QWidget(parent), m_stroke(stroke), m_color(color), m_clock(this) {
  setFixedSize(diameter, diameter);
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintSpinner(p, QRectF(rect()), m_color, m_stroke, m_clock.phase());
}

void Spinner::showEvent(QShowEvent*) { m_clock.setRunning(true); }
void Spinner::hideEvent(QHideEvent*) { m_clock.setRunning(false); }

}  // namespace orvane
