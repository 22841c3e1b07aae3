#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

namespace orvane {

// Draws an indeterminate circular progress arc at `phase` (0..1 of a turn).
void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke, qreal phase);

// Turns a spinner once a second while it runs and repaints `owner` on each frame.
class SpinClock : public QObject {
  Q_OBJECT

 public:
  explicit SpinClock(QWidget* owner);
  void setRunning(bool running);
  qreal phase() const;

 private:
  QVariantAnimation m_turn;
};

// A spinner widget of a fixed size.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  Spinner(int diameter, qreal stroke, QColor color, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  qreal m_stroke;
  QColor m_color;
  SpinClock m_clock;
};

}  // namespace orvane
