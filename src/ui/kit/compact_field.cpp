#include "ui/kit/compact_field.h"

#include "ui/kit/fonts.h"
#include "ui/kit/lg_theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace orvane {

namespace {
constexpr qreal kIcon = 16;
constexpr qreal kEdit = 14;
constexpr qreal kPadX = 10;
}  // namespace

CompactField::CompactField(DashIcon icon, QString label, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_label(std::move(label)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void CompactField::setValue(QString value) {
  if (value == m_value) return;
  m_value = std::move(value);
  update();
}

void CompactField::setActive(bool enabled) {
  if (enabled == m_active) return;
  m_active = enabled;
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

QSize CompactField::sizeHint() const {
  return {200, kHeight};
}

void CompactField::mousePressEvent(QMouseEvent* event) {
  if (m_active && event->button() == Qt::LeftButton)
    event->accept();
  else
    event->ignore();
}

void CompactField::mouseReleaseEvent(QMouseEvent* event) {
  if (m_active && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

void CompactField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(0xFFE0E0E0), 1.0));
  p.setBrush(withAlpha(Qt::white, 0.4));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

  qreal x = kPadX;
  paintDashIcon(p, m_icon, QRectF(x, (height() - kIcon) / 2, kIcon, kIcon), QColor::fromRgba(0xFF555555));
  x += kIcon + 8;

  const QFont labelFont = sansFont(11);
  const QString label = m_label + QStringLiteral(":");
  p.setFont(labelFont);
  p.setPen(QColor::fromRgba(0xFF999999));
  const int labelWidth = QFontMetrics(labelFont).horizontalAdvance(label);
  p.drawText(QRectF(x, 0, labelWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
  x += labelWidth + 6;

  const qreal right = width() - kPadX - (m_active ? kEdit + 6 : 0);
  const QFont valueFont = sansFont(12, QFont::Medium);
  p.setFont(valueFont);
  p.setPen(Qt::black);
  const int room = std::max(0, int(right - x));
  p.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(valueFont).elidedText(m_value, Qt::ElideRight, room));
  if (m_active)
    paintDashIcon(p, DashIcon::edit, QRectF(width() - kPadX - kEdit, (height() - kEdit) / 2, kEdit, kEdit),
                  withAlpha(Qt::black, 0.25));
}

}  // namespace orvane
