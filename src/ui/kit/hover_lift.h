#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace orvane {

// Lifts its one child by a pixel while the pointer is over it. Taps reach the child.
class HoverLift : public QWidget {
  Q_OBJECT

 public:
  explicit HoverLift(QWidget* child, QWidget* parent = nullptr);

  bool hovered() const { return m_hovered; }
  QWidget* child() const { return m_child; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setHovered(bool hovered);
  void placeChild();

  QWidget* m_child;
  bool m_hovered = false;
  QVariantAnimation m_lift;  // 0 resting, 1 lifted
};

}  // namespace orvane
