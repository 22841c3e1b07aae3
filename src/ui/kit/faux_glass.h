#pragma once

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace orvane {

// A flat rounded box (radius 12) in a light tint, optionally with a stripe on its left
// edge; its children go into contentLayout(), inside the padding.
class FauxGlass : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  static constexpr double kDefaultOpacity = 0.9;

  explicit FauxGlass(QWidget* parent = nullptr);

  void setOpacity(std::optional<double> opacity);
  void setTint(std::optional<QColor> tint);
  void setPadding(QMargins padding);
  // A border on the left edge only, clipped to the rounded box.
  void setLeftBorder(std::optional<QColor> color, qreal width = 4);
  QVBoxLayout* contentLayout() const { return m_layout; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<double> m_opacity;
  std::optional<QColor> m_tint;
  std::optional<QColor> m_leftBorder;
  qreal m_leftBorderWidth = 4;
  QVBoxLayout* m_layout;
};

}  // namespace orvane
