#pragma once

#include "ui/instruments/dot_matrix_painter.h"
#include "ui/instruments/viz_box.h"

namespace orvane {

// Memory use as a dot grid in its card; a new amount glides in over 800 ms.
class VizBlockStack : public VizBox {
  Q_OBJECT

 public:
  static constexpr int kTransitionMs = 800;
  // Smaller changes of the amount in use are not worth a transition.
  static constexpr double kMinChangeGb = 0.01;

  explicit VizBlockStack(QWidget* parent = nullptr);

  // The first inputs are the ones the card starts with: drawn at once.
  void setInputs(double usedGb, double totalGb);
  double shownGb() const { return m_shownGb; }
  const DotMatrixPainter& painter() const { return m_painter; }

 protected:
  void paintContent(QPainter& painter, QSizeF size) const override;

 private:
  void refresh();

  bool m_started = false;
  double m_usedGb = 0;
  double m_totalGb = 0;
  double m_fromGb = 0;
  double m_toGb = 0;
  double m_shownGb = 0;
  double m_progress = 1;
  QVariantAnimation* m_ctrl;
  DotMatrixPainter m_painter;
};

}  // namespace orvane
