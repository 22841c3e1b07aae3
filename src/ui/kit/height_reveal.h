#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace orvane {

// Shows its one child by growing downwards from nothing to the child's height, and hides it
// the same way back.
class HeightReveal : public QWidget {
  Q_OBJECT

 public:
  HeightReveal(QWidget* child, int durationMs, QWidget* parent = nullptr);

  // Animates unless `animate` is off (a card that is new on screen opens at once).
  void setOpen(bool open, bool animate = true);
  bool open() const { return m_open; }
  bool animating() const { return m_anim.state() == QAbstractAnimation::Running; }
  // 0 closed, 1 open.
  qreal openness() const;
  QWidget* child() const { return m_child; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int childHeight(int width) const;
  void placeChild();
  void step();

  QWidget* m_child;
  bool m_open = false;
  QVariantAnimation m_anim;
};

}  // namespace orvane
