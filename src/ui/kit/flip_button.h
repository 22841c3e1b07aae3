#pragma once

#include <QColor>
#include <QTransform>
#include <QVariantAnimation>
#include <QWidget>

class QImage;

namespace orvane {

// The projection of a face turned about its horizontal centre line at flip value `f`
// (0..1): the front face turns away until f = 0.5, then the back face turns in. Depth
// shrinks what moves away by a projection term of 0.002 per pixel.
QTransform flipTransform(qreal f, const QSizeF& size);

// The run button of the validation card. Its front is a pill with the action's label; while
// a run is on it flips over (400 ms) to two control pills, Pause/Resume and Stop.
class FlipButton : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;
  static constexpr int kDurationMs = 400;
  static constexpr int kControlGap = 12;

  explicit FlipButton(QWidget* parent = nullptr);

  // The front face: its label, fill, and whether it takes taps.
  void setFront(QString label, QColor fill, bool tappable);
  void setPaused(bool paused);
  // Shows the controls while a run is on; flips only when this changes.
  void setRunning(bool running);

  const QString& label() const { return m_label; }
  QColor frontFill() const { return m_fill; }
  bool tappable() const { return m_tappable; }
  bool controlsShown() const { return m_controlsShown; }
  bool flipping() const { return m_flip.state() == QAbstractAnimation::Running; }
  // The eased flip value f: 0 front, 1 back.
  qreal flipValue() const;
  QString pauseLabel() const;
  // Where the two controls sit on the back face.
  QRectF pauseRect() const;
  QRectF stopRect() const;

  QSize sizeHint() const override;

 Q_SIGNALS:
  void frontTapped();
  void pauseTapped();
  void stopTapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  enum class Target { none, front, pause, stop };
  Target targetAt(const QPointF& pos) const;
  void runFlip(qreal target);
  void paintFront(QPainter& p) const;
  void paintBack(QPainter& p) const;
  void paintControl(QPainter& p, const QRectF& box, bool pauseControl) const;
  void refreshCursor(const QPointF& pos);

  QString m_label;
  QColor m_fill = Qt::black;
  bool m_tappable = false;
  bool m_paused = false;
  bool m_controlsShown = false;
  Target m_pressed = Target::none;
  QVariantAnimation m_flip;  // linear controller value t; f = easeInOut(t)
};

}  // namespace orvane
