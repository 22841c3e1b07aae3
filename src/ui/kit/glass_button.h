#pragma once

#include "ui/kit/icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include <optional>

namespace orvane {

// A pill button tinted with its accent colour; filled with the accent while hovered.
// A disabled button (no action) keeps its faint look under the pointer.
class GlassButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit GlassButton(QString label, QWidget* parent = nullptr);

  void setIcon(std::optional<Icon> icon);
  void setAccent(QColor accent);
  // Stretches to the available width with the content centred.
  void setFullWidth(bool fullWidth);
  bool hovered() const { return m_hovered; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setHovered(bool hovered);
  void animateTo(qreal target);
  bool active() const { return m_hovered && isEnabled(); }

  std::optional<Icon> m_icon;
  QColor m_accent;
  bool m_hovered = false;
  QVariantAnimation m_fade;  // 0 idle look, 1 hovered look
};

}  // namespace orvane
