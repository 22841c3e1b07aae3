#include "ui/kit/pill_button.h"

#include "ui/kit/fonts.h"

#include <QPainter>

namespace orvane {

namespace {
constexpr qreal kIcon = 18;
constexpr qreal kGap = 8;
}  // namespace

PillButton::PillButton(DashIcon icon, QString label, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
  setText(std::move(label));
  setFont(withLetterSpacing(sansFont(14, QFont::Medium), 0.3));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
  return {int(fontMetrics().horizontalAdvance(text()) + kIcon + kGap + 36), kHeight};
}

void PillButton::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event) {
  m_hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(m_hovered ? QColor::fromRgba(0xFF333333) : QColor(Qt::black));
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const int textWidth = fontMetrics().horizontalAdvance(text());
  qreal x = (width() - (kIcon + kGap + textWidth)) / 2.0;
  paintDashIcon(p, m_icon, QRectF(x, (height() - kIcon) / 2.0, kIcon, kIcon), Qt::white);
  x += kIcon + kGap;
  p.setPen(Qt::white);
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace orvane
