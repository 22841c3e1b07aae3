#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

namespace orvane {

// One mark per wizard step: a bar for the current step, dots for the others, black up to
// the current step. Earlier steps can be tapped while the wizard is not working.
class WizardStepIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit WizardStepIndicator(QWidget* parent = nullptr);

  void setState(int current, bool tappable);
  int current() const { return m_current; }
  // The box of a step's mark and label, for hit tests.
  QRect stepRect(int index) const;

  QSize sizeHint() const override;

 Q_SIGNALS:
  void stepTapped(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  struct Mark {
    qreal width;
    QColor color;
  };
  Mark targetMark(int index) const;
  int stepAt(const QPoint& pos) const;
  bool canTap(int index) const { return m_tappable && index < m_current; }

  int m_current = 0;
  bool m_tappable = true;
  std::array<Mark, 3> m_from;
  std::array<Mark, 3> m_to;
  QVariantAnimation m_change;  // 0 → 1 from m_from to m_to
};

}  // namespace orvane
