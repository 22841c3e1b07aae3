#pragma once

#include "ui/instruments/time_series_chart_painter.h"
#include "ui/instruments/viz_box.h"

namespace orvane {

// The recent history of one metric as a wave chart in its card. A new sample is taken when
// the sample counter changes (and the run is not paused); the last point then glides to it
// over 3 s while the earlier points stay.
class VizWaveChart : public VizBox {
  Q_OBJECT

 public:
  static constexpr int kEntryMs = 1200;
  static constexpr int kTransitionMs = 3000;
  static constexpr int kHistory = 60;

  explicit VizWaveChart(QWidget* parent = nullptr);

  // The first inputs are the ones the chart starts with: they set the counter it compares
  // with and add no point.
  void setInputs(double value, std::optional<QString> valueText, QString unit, QString label, bool paused,
                 double maxValue, int sampleCount);
  // The value drawn at the last point now.
  double lerpedValue() const;
  const QList<double>& history() const { return m_history; }
  const TimeSeriesChartPainter& painter() const { return m_painter; }

 protected:
  void paintContent(QPainter& painter, QSizeF size) const override;

 private:
  struct Inputs {
    double value = 0;
    std::optional<QString> valueText;
    QString unit;
    QString label;
    bool paused = false;
    double maxValue = 1;
    int sampleCount = 0;
  };

  void accept(const Inputs& inputs);
  void refresh();

  std::optional<Inputs> m_inputs;
  QList<double> m_history;
  double m_fromValue = 0;
  double m_toValue = 0;
  std::optional<QString> m_shownText;
  double m_enter = 0;
  double m_transition = 0;
  QVariantAnimation* m_transitionClock;
  TimeSeriesChartPainter m_painter;
};

}  // namespace orvane
