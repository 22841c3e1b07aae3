#include "ui/kit/faux_glass.h"

#include "ui/kit/lg_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvane {

FauxGlass::FauxGlass(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
}

void FauxGlass::setOpacity(std::optional<double> opacity) {
  m_opacity = opacity;
  update();
}

void FauxGlass::setTint(std::optional<QColor> tint) {
  m_tint = tint;
  update();
}

void FauxGlass::setPadding(QMargins padding) { m_layout->setContentsMargins(padding); }

void FauxGlass::setLeftBorder(std::optional<QColor> color, qreal width) {
  m_leftBorder = color;
  m_leftBorderWidth = width;
  update();
}

void FauxGlass::paintEvent(QPaintEvent*) {
  const LGTheme& theme = LGThemeScope::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(box, withAlpha(m_tint.value_or(theme.inputFill), m_opacity.value_or(kDefaultOpacity)));
  if (m_leftBorder) {
    p.setClipPath(box);
    p.fillRect(QRectF(0, 0, m_leftBorderWidth, height()), *m_leftBorder);
  }
}

}  // namespace orvane
