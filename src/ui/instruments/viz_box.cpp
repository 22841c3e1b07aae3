#include "ui/instruments/viz_box.h"

#include "ui/kit/lg_theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace orvane {

VizBox::VizBox(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding); }

QVariantAnimation* VizBox::addClock(const QString& name, int durationMs, std::function<void(double)> onTick) {
  auto* clock = new QVariantAnimation(this);
  clock->setObjectName(name);
  clock->setStartValue(0.0);
  clock->setEndValue(1.0);
  clock->setDuration(durationMs);
  connect(clock, &QVariantAnimation::valueChanged, this,
          [onTick = std::move(onTick)](const QVariant& value) { onTick(value.toDouble()); });
  return clock;
}

void VizBox::paintEvent(QPaintEvent*) {
  const QRectF box = QRectF(rect());
  // A clip path is not anti-aliased, so the content is drawn into a layer that then fills
  // the rounded shape as a texture: its edge is.
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (box.size() * ratio).toSize();
  if (m_layer.size() != pixels) {
    m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_layer.setDevicePixelRatio(ratio);
  }
  m_layer.fill(QColor::fromRgba(kFill));
  {
    QPainter layer(&m_layer);
    layer.setRenderHint(QPainter::Antialiasing);
    paintContent(layer, box.size());
  }

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(m_layer));
  p.drawRoundedRect(box, kRadius, kRadius);
  p.setPen(QPen(withAlpha(Qt::black, 0.08), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace orvane
