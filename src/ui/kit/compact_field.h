#pragma once

#include "ui/dashboard/dashboard_icons.h"

#include <QWidget>

namespace orvane {

// A small rounded row "<icon> Label: value", tappable (with a faint edit mark) only
// while enabled.
class CompactField : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 38;

  CompactField(DashIcon icon, QString label, QWidget* parent = nullptr);

  void setValue(QString value);
  void setActive(bool enabled);
  const QString& value() const { return m_value; }
  bool active() const { return m_active; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  DashIcon m_icon;
  QString m_label;
  QString m_value;
  bool m_active = true;
};

}  // namespace orvane
