#include "ui/kit/glass_button.h"

#include "ui/kit/fonts.h"
#include "ui/kit/lg_theme.h"

#include <QEnterEvent>
#include <QPainter>

namespace orvane {

namespace {

constexpr int kIconSize = 18;
constexpr int kGap = 8;
constexpr int kPaddingX = 18;
constexpr int kHeight = 40;

QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

GlassButton::GlassButton(QString label, QWidget* parent)
    : QAbstractButton(parent), m_accent(LGTheme::instance().accent) {
  setText(std::move(label));
  setFont(withLetterSpacing(sansFont(13, QFont::Medium), 0.3));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  m_fade.setDuration(150);
  m_fade.setEasingCurve(QEasingCurve::OutCubic);
  m_fade.setStartValue(0.0);
  m_fade.setEndValue(0.0);
  connect(&m_fade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void GlassButton::setIcon(std::optional<Icon> icon) {
  m_icon = icon;
  updateGeometry();
  update();
}

void GlassButton::setAccent(QColor accent) {
  m_accent = accent;
  update();
}

void GlassButton::setFullWidth(bool fullWidth) {
  setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize GlassButton::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(text());
  const int iconWidth = m_icon ? kIconSize + kGap : 0;
  return {textWidth + iconWidth + 2 * kPaddingX, kHeight};
}

void GlassButton::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QAbstractButton::enterEvent(event);
}

void GlassButton::leaveEvent(QEvent* event) {
  setHovered(false);
  QAbstractButton::leaveEvent(event);
}

void GlassButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    animateTo(active() ? 1.0 : 0.0);
  }
  QAbstractButton::changeEvent(event);
}

void GlassButton::setHovered(bool hovered) {
  m_hovered = hovered;
  animateTo(active() ? 1.0 : 0.0);
}

void GlassButton::animateTo(qreal target) {
  m_fade.stop();
  m_fade.setStartValue(m_fade.currentValue().isValid() ? m_fade.currentValue() : QVariant(0.0));
  m_fade.setEndValue(target);
  m_fade.start();
}

void GlassButton::paintEvent(QPaintEvent*) {
  const LGTheme& theme = LGThemeScope::of(this);
  const bool enabled = isEnabled();
  const qreal t = enabled ? m_fade.currentValue().toReal() : 0.0;
  const QColor fill = enabled ? mix(withAlpha(m_accent, 0.1), m_accent, t) : withAlpha(m_accent, 0.06);
  const QColor border = enabled ? mix(withAlpha(m_accent, 0.2), withAlpha(m_accent, 1.0), t) : withAlpha(m_accent, 0.1);
  const QColor label = enabled ? (active() ? QColor(Qt::white) : theme.buttonText()) : theme.buttonTextDisabled();
  const QColor icon = enabled ? (active() ? QColor(Qt::white) : theme.buttonIconEnabled()) : theme.buttonTextDisabled();

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = box.height() / 2;
  p.setPen(QPen(border, 1.0));
  p.setBrush(fill);
  p.drawRoundedRect(box, radius, radius);

  const int textWidth = fontMetrics().horizontalAdvance(text());
  const int contentWidth = textWidth + (m_icon ? kIconSize + kGap : 0);
  qreal x = (width() - contentWidth) / 2.0;
  if (m_icon) {
    paintIcon(p, *m_icon, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), icon);
    x += kIconSize + kGap;
  }
  p.setPen(label);
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace orvane
