#include "ui/instruments/viz_radial_arc.h"

#include "ui/instruments/instrument_style.h"

#include <QVariantAnimation>

#include <algorithm>

namespace orvane {

VizRadialArc::VizRadialArc(QWidget* parent) : VizBox(parent) {
  addClock(QStringLiteral("entry"), kEntryMs, [this](double t) {
    m_entry = t;
    refresh();
  })->start();
}

void VizRadialArc::setInputs(double value, std::optional<QString> valueText, QString unit, QString label) {
  m_value = value;
  m_valueText = std::move(valueText);
  m_unit = std::move(unit);
  m_label = std::move(label);
  refresh();
}

void VizRadialArc::refresh() {
  RadialArcPainter next{std::clamp(m_value, 0.0, 1.0) * instrument::easeOut(m_entry), m_valueText, m_unit, m_label};
  const bool repaint = next.shouldRepaint(m_painter);
  m_painter = std::move(next);
  if (repaint) update();
}

void VizRadialArc::paintContent(QPainter& painter, QSizeF size) const { m_painter.paint(painter, size); }

}  // namespace orvane
