#include "ui/kit/glass_chip.h"

#include "ui/kit/fonts.h"
#include "ui/kit/lg_theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace orvane {

namespace {
constexpr int kPaddingX = 10;
constexpr int kPaddingY = 4;
constexpr qreal kRadius = 20;
const QColor kNeutralBorder = QColor::fromRgba(0xFF1A1A2E);
const QColor kNeutralText = QColor::fromRgba(0xFF1A1A1A);
}  // namespace

GlassChip::GlassChip(QString label, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_color(color) {
  setFont(monoFont(11, QFont::Medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlassChip::setLabel(QString label) {
  if (label == m_label) return;
  m_label = std::move(label);
  updateGeometry();
  update();
}

void GlassChip::setColor(std::optional<QColor> color) {
  m_color = color;
  update();
}

QSize GlassChip::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(m_label) + 2 * kPaddingX, metrics.height() + 2 * kPaddingY};
}

void GlassChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor border = m_color ? withAlpha(*m_color, 0.3) : withAlpha(kNeutralBorder, 0.15);
  const QColor text = m_color ? withAlpha(*m_color, 0.9) : kNeutralText;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = std::min(kRadius, box.height() / 2);
  p.setPen(QPen(border, 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box, radius, radius);
  p.setPen(text);
  p.drawText(rect(), Qt::AlignCenter, m_label);
}

}  // namespace orvane
