#pragma once

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <functional>

class QPainter;
class QVariantAnimation;

namespace orvane {

// The card every instrument sits in: a light grey rounded box with a hairline border whose
// whole area is the instrument's canvas, clipped to the rounded shape with anti-aliasing.
class VizBox : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 10;
  static constexpr QRgb kFill = 0xFFF7F7F8;

  explicit VizBox(QWidget* parent = nullptr);

 protected:
  // An animation clock owned by the card (released with it) that runs 0 → 1 linearly over
  // `durationMs` and hands each value to `onTick`; named for tests that move it on.
  QVariantAnimation* addClock(const QString& name, int durationMs, std::function<void(double)> onTick);

  // Paints the instrument onto a canvas of `size`; the card clips it.
  virtual void paintContent(QPainter& painter, QSizeF size) const = 0;
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_layer;  // reused between frames while the size stays
};

}  // namespace orvane
