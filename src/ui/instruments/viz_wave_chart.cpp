#include "ui/instruments/viz_wave_chart.h"

#include "ui/instruments/instrument_style.h"

#include <QVariantAnimation>

namespace orvane {

using instrument::easeInOut;

VizWaveChart::VizWaveChart(QWidget* parent) : VizBox(parent) {
  addClock(QStringLiteral("entry"), kEntryMs, [this](double t) {
    m_enter = t;
    refresh();
  })->start();
  m_transitionClock = addClock(QStringLiteral("transition"), kTransitionMs, [this](double t) {
    m_transition = t;
    refresh();
  });
}

void VizWaveChart::setInputs(double value, std::optional<QString> valueText, QString unit, QString label,
                             bool paused, double maxValue, int sampleCount) {
  Inputs next{value, std::move(valueText), std::move(unit), std::move(label), paused, maxValue, sampleCount};
  const bool isSample = m_inputs && !paused && sampleCount != m_inputs->sampleCount;
  m_inputs = std::move(next);
  if (isSample) accept(*m_inputs);
  refresh();
}

void VizWaveChart::accept(const Inputs& inputs) {
  m_fromValue = lerpedValue();
  m_toValue = inputs.value;
  m_shownText = inputs.valueText;
  if (m_history.size() >= kHistory) m_history.remove(0, m_history.size() - kHistory + 1);
  m_history.append(inputs.value);
  m_transitionClock->stop();
  m_transition = 0;
  m_transitionClock->start();
}

double VizWaveChart::lerpedValue() const { return m_fromValue + (m_toValue - m_fromValue) * easeInOut(m_transition); }

void VizWaveChart::refresh() {
  const Inputs inputs = m_inputs.value_or(Inputs{});
  TimeSeriesChartPainter next{m_history.isEmpty() ? inputs.valueText : m_shownText,
                              m_history,
                              inputs.label,
                              inputs.unit,
                              instrument::easeOut(m_enter),
                              inputs.maxValue,
                              lerpedValue(),
                              easeInOut(m_transition)};
  const bool repaint = next.shouldRepaint(m_painter);
  m_painter = std::move(next);
  if (repaint) update();
}

void VizWaveChart::paintContent(QPainter& painter, QSizeF size) const { m_painter.paint(painter, size); }

}  // namespace orvane
