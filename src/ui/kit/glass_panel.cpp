#include "ui/kit/glass_panel.h"

#include "ui/kit/lg_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace orvane {

GlassPanel::GlassPanel(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
}

void GlassPanel::setOpacity(double opacity) {
  m_opacity = opacity;
  update();
}

void GlassPanel::setTint(std::optional<QColor> tint) {
  m_tint = tint;
  update();
}

void GlassPanel::setPadding(QMargins padding) { m_layout->setContentsMargins(padding); }

void GlassPanel::paintEvent(QPaintEvent*) {
  const LGTheme& theme = LGThemeScope::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(withAlpha(m_tint.value_or(QColor(Qt::white)), m_opacity));
  p.setPen(QPen(withAlpha(Qt::black, theme.panelBorderOpacity), 1.0));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace orvane
