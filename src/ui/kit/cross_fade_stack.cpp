#include "ui/kit/cross_fade_stack.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>

namespace orvane {

namespace {
constexpr qreal kSlide = 0.15;
}  // namespace

CrossFadeStack::CrossFadeStack(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  m_fade.setDuration(kDurationMs);
  m_fade.setStartValue(0.0);
  m_fade.setEndValue(1.0);
  connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { place(v.toReal()); });
  connect(&m_fade, &QVariantAnimation::finished, this, [this] { finish(); });
}

int CrossFadeStack::addPage(QWidget* page) {
  page->setParent(this);
  page->hide();
  m_pages.push_back(page);
  if (m_current < 0) setCurrent(0, false);
  return int(m_pages.size()) - 1;
}

QWidget* CrossFadeStack::currentPage() const { return m_current >= 0 ? m_pages[size_t(m_current)] : nullptr; }

void CrossFadeStack::setCurrent(int index, bool animate) {
  if (index == m_current || index < 0 || index >= int(m_pages.size())) return;
  m_fade.stop();
  finish();
  QWidget* old = currentPage();
  m_leaving = animate && old && old->isVisible() ? old->grab() : QPixmap();
  if (old) old->hide();
  m_current = index;
  QWidget* page = currentPage();
  page->show();
  updateGeometry();
  if (m_leaving.isNull()) {
    place(1.0);
    return;
  }
  m_entering = new QGraphicsOpacityEffect(page);
  page->setGraphicsEffect(m_entering);
  place(0.0);
  m_fade.start();
}

void CrossFadeStack::place(qreal progress) {
  QWidget* page = currentPage();
  if (!page) return;
  const qreal in = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(progress);
  page->setGeometry(qRound(width() * kSlide * (1.0 - in)), 0, width(), height());
  if (m_entering) m_entering->setOpacity(in);
  update();
}

void CrossFadeStack::finish() {
  m_leaving = QPixmap();
  if (m_entering) {
    currentPage()->setGraphicsEffect(nullptr);  // deletes the effect
    m_entering = nullptr;
  }
  place(1.0);
}

bool CrossFadeStack::event(QEvent* event) {
  // A page's content changed size: pass it up so the card refits.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

void CrossFadeStack::paintEvent(QPaintEvent*) {
  if (m_leaving.isNull() || !animating()) return;
  const qreal progress = m_fade.currentValue().toReal();
  const qreal out = QEasingCurve(QEasingCurve::InCubic).valueForProgress(progress);
  QPainter p(this);
  p.setOpacity(1.0 - out);
  p.drawPixmap(QPointF(width() * kSlide * out, 0), m_leaving);
}

void CrossFadeStack::resizeEvent(QResizeEvent*) {
  place(animating() ? m_fade.currentValue().toReal() : 1.0);
}

QSize CrossFadeStack::sizeHint() const {
  QWidget* page = currentPage();
  return page ? page->sizeHint() : QSize();
}

QSize CrossFadeStack::minimumSizeHint() const {
  QWidget* page = currentPage();
  return page ? QSize(page->minimumSizeHint().width(), 0) : QSize();
}

int CrossFadeStack::heightForWidth(int width) const {
  QWidget* page = currentPage();
  if (!page) return 0;
  return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
}

}  // namespace orvane
