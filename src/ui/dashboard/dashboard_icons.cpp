#include "ui/dashboard/dashboard_icons.h"

#include "ui/kit/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace orvane {

namespace {

QPen linePen(const QColor& color, qreal width = 2.0) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void disc(QPainter& p, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(12, 12), 10, 10);
}

void paintOnGrid(QPainter& p, DashIcon icon, const QColor& color) {
  p.setPen(linePen(color));
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case DashIcon::network: {
      // Three hosts around a hub.
      p.drawLine(QPointF(12, 12), QPointF(5, 5));
      p.drawLine(QPointF(12, 12), QPointF(19, 5));
      p.drawLine(QPointF(12, 12), QPointF(12, 20));
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
      p.drawEllipse(QPointF(5, 5), 2.2, 2.2);
      p.drawEllipse(QPointF(19, 5), 2.2, 2.2);
      p.drawEllipse(QPointF(12, 20), 2.2, 2.2);
      break;
    }
    case DashIcon::server:
      paintIcon(p, Icon::server, QRectF(0, 0, 24, 24), color);
      break;
    case DashIcon::checkCircle:
      disc(p, color);
      p.setPen(linePen(Qt::white, 2.4));
      p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)}));
      break;
    case DashIcon::cancel:
      disc(p, color);
      p.setPen(linePen(Qt::white, 2.4));
      p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
      p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
      break;
    case DashIcon::circle:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      break;
    case DashIcon::check:
      p.setPen(linePen(color, 2.6));
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
      break;
    case DashIcon::cross:
      p.setPen(linePen(color, 2.6));
      p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
      break;
    case DashIcon::sync: {
      // Two arcs chasing each other, each with an arrow head.
      const QRectF ring(4.5, 4.5, 15, 15);
      p.drawArc(ring, 20 * 16, 140 * 16);
      p.drawArc(ring, 200 * 16, 140 * 16);
      p.drawPolyline(QPolygonF({QPointF(15.5, 3.5), QPointF(19.2, 7), QPointF(20.5, 2.5)}));
      p.drawPolyline(QPolygonF({QPointF(8.5, 20.5), QPointF(4.8, 17), QPointF(3.5, 21.5)}));
      break;
    }
    case DashIcon::play: {
      p.setBrush(color);
      QPainterPath tri;
      tri.moveTo(8, 5);
      tri.lineTo(19, 12);
      tri.lineTo(8, 19);
      tri.closeSubpath();
      p.drawPath(tri);
      break;
    }
    case DashIcon::pause:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(6.5, 5, 4, 14), 1, 1);
      p.drawRoundedRect(QRectF(13.5, 5, 4, 14), 1, 1);
      break;
    case DashIcon::stop:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
      break;
    case DashIcon::errorOutline:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
      p.drawPoint(QPointF(12, 16.5));
      break;
    case DashIcon::warning: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      QPainterPath tri;
      tri.moveTo(12, 3);
      tri.lineTo(22, 20.5);
      tri.lineTo(2, 20.5);
      tri.closeSubpath();
      p.drawPath(tri);
      p.setPen(linePen(Qt::white, 2.2));
      p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      p.drawPoint(QPointF(12, 17.3));
      break;
    }
    case DashIcon::lightbulb: {
      QPainterPath bulb;
      bulb.moveTo(9, 16);
      bulb.cubicTo(9, 13.5, 5.5, 12.5, 5.5, 9);
      bulb.cubicTo(5.5, 5.4, 8.4, 2.5, 12, 2.5);
      bulb.cubicTo(15.6, 2.5, 18.5, 5.4, 18.5, 9);
      bulb.cubicTo(18.5, 12.5, 15, 13.5, 15, 16);
      bulb.closeSubpath();
      p.drawPath(bulb);
      p.drawLine(QPointF(9.5, 19), QPointF(14.5, 19));
      p.drawLine(QPointF(10.5, 21.5), QPointF(13.5, 21.5));
      break;
    }
    case DashIcon::headset:
      p.drawArc(QRectF(4, 3, 16, 16), 0, 180 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(3, 11, 5, 8), 2, 2);
      p.drawRoundedRect(QRectF(16, 11, 5, 8), 2, 2);
      p.setPen(linePen(color, 1.6));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(8, 12, 10.5, 9), 270 * 16, 90 * 16);
      break;
    case DashIcon::clock:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
      break;
    case DashIcon::timer:
      p.drawEllipse(QPointF(12, 13.5), 8, 8);
      p.drawLine(QPointF(12, 13.5), QPointF(12, 9));
      p.drawLine(QPointF(9.5, 2.5), QPointF(14.5, 2.5));
      p.drawLine(QPointF(18.5, 6), QPointF(20, 4.5));
      break;
    case DashIcon::edit: {
      QPainterPath pen;
      pen.moveTo(4, 20);
      pen.lineTo(5, 15.5);
      pen.lineTo(15.5, 5);
      pen.lineTo(19, 8.5);
      pen.lineTo(8.5, 19);
      pen.closeSubpath();
      p.drawPath(pen);
      p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
      break;
    }
  }
}

}  // namespace

void paintDashIcon(QPainter& painter, DashIcon icon, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  paintOnGrid(painter, icon, color);
  painter.restore();
}

DashIconView::DashIconView(DashIcon icon, int size, QColor color, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(color) {
  setFixedSize(size, size);
}

void DashIconView::set(DashIcon icon, QColor color) {
  if (icon == m_icon && color == m_color) return;
  m_icon = icon;
  m_color = color;
  update();
}

void DashIconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDashIcon(p, m_icon, QRectF(rect()), m_color);
}

}  // namespace orvane
