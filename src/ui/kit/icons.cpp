#include "ui/kit/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace orvane {

namespace {

// Icons are drawn on a 24 × 24 grid scaled into the box.
void paintOnGrid(QPainter& p, Icon icon, const QColor& color) {
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case Icon::upload: {
      p.drawLine(QPointF(12, 15), QPointF(12, 4));
      p.drawPolyline(QPolygonF({QPointF(7, 9), QPointF(12, 4), QPointF(17, 9)}));
      p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
      break;
    }
    case Icon::document: {
      QPainterPath page;
      page.moveTo(6, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 21);
      page.lineTo(6, 21);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
      p.drawLine(QPointF(9, 13), QPointF(16, 13));
      p.drawLine(QPointF(9, 17), QPointF(16, 17));
      break;
    }
    case Icon::expandMore:
      p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
      break;
    case Icon::expandLess:
      p.drawPolyline(QPolygonF({QPointF(7, 14), QPointF(12, 9), QPointF(17, 14)}));
      break;
    case Icon::check:
      pen.setWidthF(2.6);
      p.setPen(pen);
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
      break;
    case Icon::error: {
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 9, 9);
      QPen mark(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap);
      p.setPen(mark);
      p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
      p.drawPoint(QPointF(12, 16.5));
      break;
    }
    case Icon::server: {
      p.drawRoundedRect(QRectF(4, 4, 16, 7), 1.5, 1.5);
      p.drawRoundedRect(QRectF(4, 13, 16, 7), 1.5, 1.5);
      p.drawPoint(QPointF(8, 7.5));
      p.drawPoint(QPointF(8, 16.5));
      break;
    }
    case Icon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Icon::download:
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
      p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)}));
      break;
    case Icon::pdf: {
      // A page with a folded corner and a "PDF" band across it.
      QPainterPath page;
      page.moveTo(6, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 21);
      page.lineTo(6, 21);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawRoundedRect(QRectF(3, 11, 14, 7), 1.2, 1.2);
      break;
    }
  }
}

}  // namespace

void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  paintOnGrid(painter, icon, color);
  painter.restore();
}

IconView::IconView(Icon icon, int size, QColor color, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(color) {
  setFixedSize(size, size);
}

void IconView::setIcon(Icon icon) {
  if (icon == m_icon) return;
  m_icon = icon;
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintIcon(p, m_icon, QRectF(rect()), m_color);
}

}  // namespace orvane
