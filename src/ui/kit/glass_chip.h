#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace orvane {

// A small outlined pill with a monospace label.
class GlassChip : public QWidget {
  Q_OBJECT

 public:
  explicit GlassChip(QString label, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

  void setLabel(QString label);
  void setColor(std::optional<QColor> color);
  const QString& label() const { return m_label; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_label;
  std::optional<QColor> m_color;
};

}  // namespace orvane
