#include "ui/kit/hover_lift.h"

#include <QEnterEvent>

namespace orvane {

namespace {
// The child rests one pixel down so that lifting it stays inside the box.
constexpr int kLift = 1;
}  // namespace

HoverLift::HoverLift(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
  m_child->setParent(this);
  setSizePolicy(child->sizePolicy());
  m_lift.setDuration(300);
  m_lift.setEasingCurve(QEasingCurve::OutCubic);
  m_lift.setStartValue(0.0);
  m_lift.setEndValue(0.0);
  connect(&m_lift, &QVariantAnimation::valueChanged, this, [this] { placeChild(); });
}

QSize HoverLift::sizeHint() const { return m_child->sizeHint() + QSize(0, kLift); }
QSize HoverLift::minimumSizeHint() const { return m_child->minimumSizeHint() + QSize(0, kLift); }

void HoverLift::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QWidget::enterEvent(event);
}

void HoverLift::leaveEvent(QEvent* event) {
  setHovered(false);
  QWidget::leaveEvent(event);
}

void HoverLift::resizeEvent(QResizeEvent*) { placeChild(); }

void HoverLift::setHovered(bool hovered) {
  m_hovered = hovered;
  m_lift.stop();
  m_lift.setStartValue(m_lift.currentValue());
  m_lift.setEndValue(hovered ? 1.0 : 0.0);
  m_lift.start();
}

void HoverLift::placeChild() {
  const qreal lifted = m_lift.currentValue().toReal() * kLift;
  m_child->setGeometry(0, qRound(kLift - lifted), width(), height() - kLift);
}

}  // namespace orvane
