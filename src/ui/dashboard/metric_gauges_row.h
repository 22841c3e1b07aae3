#pragma once

#include <QList>
#include <QWidget>

namespace orvane {

struct PageData;
class VizBlockStack;
class VizRadialArc;
class VizWaveChart;

// The run's metrics as instruments, in three rows: four throughput arcs; memory and total
// power; temperature and utilisation.
class MetricGaugesRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeights[3] = {145, 160, 160};
  static constexpr int kGap = 10;
  // Assumed memory capacity while the cluster has not reported one.
  static constexpr double kFallbackMemoryGb = 192;

  explicit MetricGaugesRow(QWidget* parent = nullptr);

  void setPage(const PageData& page);

  // FP16, HBM bandwidth, interconnect, NCCL.
  const QList<VizRadialArc*>& arcs() const { return m_arcs; }
  VizBlockStack* memory() const { return m_memory; }
  // Power, temperature, utilisation.
  const QList<VizWaveChart*>& charts() const { return m_charts; }

 private:
  QList<VizRadialArc*> m_arcs;
  VizBlockStack* m_memory;
  QList<VizWaveChart*> m_charts;
};

}  // namespace orvane
