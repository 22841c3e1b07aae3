#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace orvane {

// The dashboard's line icons, drawn as vectors on a 24 × 24 grid.
enum class DashIcon {
  network,
  server,
  checkCircle,  // filled disc with a check
  cancel,       // filled disc with a cross
  circle,       // empty ring
  check,
  cross,
  sync,
  play,
  pause,
  stop,
  errorOutline,
  warning,
  lightbulb,
  headset,
  clock,
  timer,
  edit,
};

void paintDashIcon(QPainter& painter, DashIcon icon, const QRectF& box, const QColor& color);

// A dashboard icon as a fixed-size widget.
class DashIconView : public QWidget {
  Q_OBJECT

 public:
  DashIconView(DashIcon icon, int size, QColor color, QWidget* parent = nullptr);
  void set(DashIcon icon, QColor color);
  DashIcon icon() const { return m_icon; }
  QColor color() const { return m_color; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DashIcon m_icon;
  QColor m_color;
};

}  // namespace orvane
