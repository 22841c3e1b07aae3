#include "ui/kit/height_reveal.h"

#include "ui/kit/motion_curves.h"

#include <QEvent>

#include <cmath>

namespace orvane {

HeightReveal::HeightReveal(QWidget* child, int durationMs, QWidget* parent) : QWidget(parent), m_child(child) {
  m_child->setParent(this);
  m_child->installEventFilter(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_anim.setDuration(durationMs);
  m_anim.setEasingCurve(easeInOut());
  m_anim.setStartValue(0.0);
  m_anim.setEndValue(0.0);
  connect(&m_anim, &QVariantAnimation::valueChanged, this, &HeightReveal::step);
  setVisible(false);
}

qreal HeightReveal::openness() const {
  if (animating()) return m_anim.currentValue().toReal();
  return m_open ? 1.0 : 0.0;
}

void HeightReveal::setOpen(bool open, bool animate) {
  if (open == m_open) {
    if (!animate && animating()) {
      m_anim.stop();
      step();
    }
    return;
  }
  const qreal from = openness();
  m_open = open;
  m_anim.stop();
  if (animate) {
    setVisible(true);
    m_anim.setStartValue(from);
    m_anim.setEndValue(open ? 1.0 : 0.0);
    m_anim.start();
  } else {
    step();
  }
}

void HeightReveal::step() {
  setVisible(openness() > 0.0);
  updateGeometry();
  placeChild();
}

int HeightReveal::childHeight(int width) const {
  return m_child->hasHeightForWidth() ? m_child->heightForWidth(width) : m_child->sizeHint().height();
}

int HeightReveal::heightForWidth(int width) const {
  return int(std::round(childHeight(width) * openness()));
}

QSize HeightReveal::sizeHint() const {
  const QSize child = m_child->sizeHint();
  return {child.width(), heightForWidth(width() > 0 ? width() : child.width())};
}

QSize HeightReveal::minimumSizeHint() const {
  return {0, sizeHint().height()};
}

void HeightReveal::resizeEvent(QResizeEvent*) {
  placeChild();
}

bool HeightReveal::eventFilter(QObject* watched, QEvent* event) {
  // The child's text changed: its full height may have too.
  if (watched == m_child && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::eventFilter(watched, event);
}

void HeightReveal::placeChild() {
  // The child keeps its full height, top-aligned; the box clips what is not yet shown.
  m_child->setGeometry(0, 0, width(), childHeight(width()));
}

}  // namespace orvane
