#include "ui/kit/flip_button.h"

#include "ui/dashboard/dashboard_icons.h"
#include "ui/kit/fonts.h"
#include "ui/kit/motion_curves.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace orvane {

namespace {
constexpr qreal kDepthTerm = 0.002;
constexpr qreal kIcon = 18;
}  // namespace

QTransform flipTransform(qreal f, const QSizeF& size) {
  const qreal angle = (f < 0.5 ? f : 1.0 - f) * std::numbers::pi;
  const qreal cx = size.width() / 2;
  const qreal cy = size.height() / 2;
  // Row-vector form: y' = y·cos a, w = 1 + 0.002·y·sin a, about the centre.
  const QTransform turn(1, 0, 0, 0, std::cos(angle), kDepthTerm * std::sin(angle), 0, 0, 1);
  return QTransform::fromTranslate(-cx, -cy) * turn * QTransform::fromTranslate(cx, cy);
}

FlipButton::FlipButton(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
  m_flip.setStartValue(0.0);
  m_flip.setEndValue(0.0);
  m_flip.setDuration(kDurationMs);
  connect(&m_flip, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QSize FlipButton::sizeHint() const {
  return {240, kHeight};
}

void FlipButton::setFront(QString label, QColor fill, bool tappable) {
  if (label == m_label && fill == m_fill && tappable == m_tappable) return;
  m_label = std::move(label);
  m_fill = fill;
  m_tappable = tappable;
  refreshCursor(mapFromGlobal(QCursor::pos()));
  update();
}

void FlipButton::setPaused(bool paused) {
  if (paused == m_paused) return;
  m_paused = paused;
  update();
}

void FlipButton::setRunning(bool running) {
  if (running == m_controlsShown) return;
  m_controlsShown = running;
  runFlip(running ? 1.0 : 0.0);
}

void FlipButton::runFlip(qreal target) {
  // Like an animation controller: from wherever it is, the rest of the way.
  const qreal t = m_flip.currentValue().isValid() ? m_flip.currentValue().toReal() : 0.0;
  m_flip.stop();
  m_flip.setStartValue(t);
  m_flip.setEndValue(target);
  m_flip.setDuration(std::max(1, int(std::round(kDurationMs * std::abs(target - t)))));
  m_flip.start();
}

qreal FlipButton::flipValue() const {
  const qreal t = m_flip.currentValue().isValid() ? m_flip.currentValue().toReal() : 0.0;
  return easeInOut().valueForProgress(t);
}

QString FlipButton::pauseLabel() const {
  return m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

QRectF FlipButton::pauseRect() const {
  const qreal w = (width() - kControlGap) / 2.0;
  return {0, 0, w, qreal(height())};
}

QRectF FlipButton::stopRect() const {
  const qreal w = (width() - kControlGap) / 2.0;
  return {w + kControlGap, 0, w, qreal(height())};
}

FlipButton::Target FlipButton::targetAt(const QPointF& pos) const {
  if (!rect().contains(pos.toPoint())) return Target::none;
  if (flipValue() < 0.5) return m_tappable ? Target::front : Target::none;
  if (pauseRect().contains(pos)) return Target::pause;
  if (stopRect().contains(pos)) return Target::stop;
  return Target::none;
}

void FlipButton::refreshCursor(const QPointF& pos) {
  setCursor(targetAt(pos) == Target::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void FlipButton::mouseMoveEvent(QMouseEvent* event) {
  refreshCursor(event->position());
}

void FlipButton::leaveEvent(QEvent*) {
  unsetCursor();
}

void FlipButton::mousePressEvent(QMouseEvent* event) {
  m_pressed = event->button() == Qt::LeftButton ? targetAt(event->position()) : Target::none;
  if (m_pressed == Target::none)
    event->ignore();
  else
    event->accept();
}

void FlipButton::mouseReleaseEvent(QMouseEvent* event) {
  const Target pressed = std::exchange(m_pressed, Target::none);
  if (pressed == Target::none || targetAt(event->position()) != pressed) return;
  switch (pressed) {
    case Target::front:
      Q_EMIT frontTapped();
      break;
    case Target::pause:
      Q_EMIT pauseTapped();
      break;
    case Target::stop:
      Q_EMIT stopTapped();
      break;
    case Target::none:
      break;
  }
}

void FlipButton::paintFront(QPainter& p) const {
  const QRectF box(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(m_fill);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  p.setFont(withLetterSpacing(sansFont(14, QFont::Medium), 0.5));
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, m_label);
}

void FlipButton::paintControl(QPainter& p, const QRectF& box, bool pauseControl) const {
  const QColor ink = QColor::fromRgba(0xFF333333);
  const QRectF pill = box.adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor::fromRgba(0xFFD0D0D0), 1.0));
  p.setBrush(Qt::white);
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);

  const QString label = pauseControl ? pauseLabel() : QStringLiteral("Stop");
  const DashIcon icon = pauseControl ? (m_paused ? DashIcon::play : DashIcon::pause) : DashIcon::stop;
  const QFont font = sansFont(13, QFont::Medium);
  const int textWidth = QFontMetrics(font).horizontalAdvance(label);
  qreal x = box.left() + (box.width() - (kIcon + 8 + textWidth)) / 2;
  paintDashIcon(p, icon, QRectF(x, box.top() + (box.height() - kIcon) / 2, kIcon, kIcon), ink);
  x += kIcon + 8;
  p.setFont(font);
  p.setPen(ink);
  p.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
}

void FlipButton::paintBack(QPainter& p) const {
  paintControl(p, pauseRect(), true);
  paintControl(p, stopRect(), false);
}

void FlipButton::paintEvent(QPaintEvent*) {
  const qreal f = flipValue();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (f <= 0.0 || f >= 1.0) {
    // At rest the face is drawn directly, crisp.
    f <= 0.0 ? paintFront(p) : paintBack(p);
    return;
  }
  const qreal dpr = devicePixelRatioF();
  QImage face((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  face.setDevicePixelRatio(dpr);
  face.fill(Qt::transparent);
  {
    QPainter facePainter(&face);
    facePainter.setRenderHint(QPainter::Antialiasing);
    f < 0.5 ? paintFront(facePainter) : paintBack(facePainter);
  }
  p.setTransform(flipTransform(f, QSizeF(size())));
  p.drawImage(QPointF(0, 0), face);
}

}  // namespace orvane
