#pragma once

#include "ui/dashboard/dashboard_icons.h"

#include <QAbstractButton>

namespace orvane {

// A full-width black pill, 44 high, with a white icon and label; always tappable.
class PillButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;

  PillButton(DashIcon icon, QString label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  DashIcon m_icon;
  bool m_hovered = false;
};

}  // namespace orvane
