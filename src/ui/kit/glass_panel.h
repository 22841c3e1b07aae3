#pragma once

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace orvane {

// A white (or tinted) translucent rounded panel with a hairline border; its children go
// into contentLayout(), inside the padding.
class GlassPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;

  explicit GlassPanel(QWidget* parent = nullptr);

  // 0.0 leaves only the border.
  void setOpacity(double opacity);
  void setTint(std::optional<QColor> tint);
  void setPadding(QMargins padding);
  QVBoxLayout* contentLayout() const { return m_layout; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double m_opacity = 1.0;
  std::optional<QColor> m_tint;
  QVBoxLayout* m_layout;
};

}  // namespace orvane
