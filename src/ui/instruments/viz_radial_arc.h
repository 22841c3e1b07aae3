#pragma once

#include "ui/instruments/radial_arc_painter.h"
#include "ui/instruments/viz_box.h"

namespace orvane {

// A throughput metric as a radial arc in its card. The fill sweeps in once when the card is
// created; later values are drawn at once.
class VizRadialArc : public VizBox {
  Q_OBJECT

 public:
  static constexpr int kEntryMs = 1200;

  explicit VizRadialArc(QWidget* parent = nullptr);

  void setInputs(double value, std::optional<QString> valueText, QString unit, QString label);
  // What the card draws now.
  const RadialArcPainter& painter() const { return m_painter; }

 protected:
  void paintContent(QPainter& painter, QSizeF size) const override;

 private:
  void refresh();

  double m_value = 0;
  std::optional<QString> m_valueText;
  QString m_unit;
  QString m_label;
  double m_entry = 0;
  RadialArcPainter m_painter;
};

}  // namespace orvane
