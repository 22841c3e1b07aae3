#include "ui/instruments/viz_block_stack.h"

#include "ui/instruments/instrument_style.h"

#include <QVariantAnimation>

#include <cmath>

namespace orvane {

VizBlockStack::VizBlockStack(QWidget* parent) : VizBox(parent) {
  m_ctrl = addClock(QStringLiteral("transition"), kTransitionMs, [this](double t) {
    m_progress = t;
    refresh();
  });
}

void VizBlockStack::setInputs(double usedGb, double totalGb) {
  if (!m_started) {
    m_started = true;
    m_fromGb = m_toGb = m_shownGb = usedGb;
  } else if (std::abs(usedGb - m_usedGb) > kMinChangeGb) {
    m_fromGb = m_shownGb;
    m_toGb = usedGb;
    m_ctrl->stop();
    m_progress = 0;
    m_ctrl->start();
  }
  m_usedGb = usedGb;
  m_totalGb = totalGb;
  refresh();
}

void VizBlockStack::refresh() {
  m_shownGb = m_fromGb + (m_toGb - m_fromGb) * instrument::easeOutCubic(m_progress);
  DotMatrixPainter next{m_shownGb, m_totalGb};
  const bool repaint = next.shouldRepaint(m_painter);
  m_painter = next;
  if (repaint) update();
}

void VizBlockStack::paintContent(QPainter& painter, QSizeF size) const { m_painter.paint(painter, size); }

}  // namespace orvane
