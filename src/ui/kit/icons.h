#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace orvane {

// The few line icons the interface uses, drawn as vectors so they scale with the text.
enum class Icon { upload, document, expandMore, expandLess, check, error, server, close, download, pdf };

void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color);

// An icon as a fixed-size widget.
class IconView : public QWidget {
  Q_OBJECT

 public:
  IconView(Icon icon, int size, QColor color, QWidget* parent = nullptr);
  void setIcon(Icon icon);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon m_icon;
  QColor m_color;
};

}  // namespace orvane
