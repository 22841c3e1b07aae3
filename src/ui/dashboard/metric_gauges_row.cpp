#include "ui/dashboard/metric_gauges_row.h"

#include "ui/instruments/viz_block_stack.h"
#include "ui/instruments/viz_radial_arc.h"
#include "ui/instruments/viz_wave_chart.h"
#include "workflow/page_data.h"

#include <QBoxLayout>

#include <array>

namespace orvane {

namespace {

struct ArcRow {
  double PageData::*value;
  double fullScale;
  const char16_t* unit;
  const char16_t* label;
};

const std::array<ArcRow, 4> kArcs = {{
    {&PageData::fp16Tflops, 2000, u"TFLOPS", u"FP16 TFLOPS"},
    {&PageData::hbmBandwidthGbps, 4000, u"GB/s", u"HBM Bandwidth"},
    {&PageData::interconnectBwGbps, 900, u"GB/s", u"Interconnect BW"},
    {&PageData::ncclBwGbps, 600, u"GB/s", u"NCCL AllReduce"},
}};

struct ChartRow {
  double PageData::*value;
  const char16_t* unit;
  const char16_t* label;
  double maximum;
};

const std::array<ChartRow, 3> kCharts = {{
    {&PageData::tdpWatts, u"W", u"TDP (Total)", 10000},
    {&PageData::gpuTemperatureC, u"\u00B0C", u"GPU & HBM Ave. Temperature", 100},
    {&PageData::gpuUtilizationPct, u"%", u"GPU Utilization", 100},
}};

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

QHBoxLayout* addRow(QVBoxLayout* rows, QWidget* owner, int height) {
  auto* row = new QWidget(owner);
  row->setFixedHeight(height);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(MetricGaugesRow::kGap);
  rows->addWidget(row);
  return layout;
}

}  // namespace

MetricGaugesRow::MetricGaugesRow(QWidget* parent) : QWidget(parent) {
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kGap);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  QHBoxLayout* first = addRow(rows, this, kRowHeights[0]);
  for (size_t i = 0; i < kArcs.size(); ++i) {
    m_arcs.append(new VizRadialArc(this));
    first->addWidget(m_arcs.last());
  }
  QHBoxLayout* second = addRow(rows, this, kRowHeights[1]);
  m_memory = new VizBlockStack(this);
  second->addWidget(m_memory);
  QHBoxLayout* third = addRow(rows, this, kRowHeights[2]);
  for (size_t i = 0; i < kCharts.size(); ++i) {
    m_charts.append(new VizWaveChart(this));
    (i == 0 ? second : third)->addWidget(m_charts.last());
  }
}

void MetricGaugesRow::setPage(const PageData& page) {
  for (size_t i = 0; i < kArcs.size(); ++i) {
    const ArcRow& arc = kArcs[i];
    const double value = page.*arc.value;
    m_arcs[qsizetype(i)]->setInputs(value / arc.fullScale,
                                    value > 0 ? std::optional(oneDecimal(value)) : std::nullopt,
                                    QString::fromUtf16(arc.unit), QString::fromUtf16(arc.label));
  }
  m_memory->setInputs(page.memoryUsedGb, page.memoryTotalGb > 0 ? page.memoryTotalGb : kFallbackMemoryGb);
  const bool sampled = page.gpuMetricsSamples >= 1;
  for (size_t i = 0; i < kCharts.size(); ++i) {
    const ChartRow& chart = kCharts[i];
    const double value = page.*chart.value;
    m_charts[qsizetype(i)]->setInputs(value, sampled ? std::optional(oneDecimal(value)) : std::nullopt,
                                      QString::fromUtf16(chart.unit), QString::fromUtf16(chart.label),
                                      page.runPaused, chart.maximum, page.gpuMetricsSamples);
  }
}

}  // namespace orvane
