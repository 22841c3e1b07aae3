#include "ui/report/report_button.h"

#include "ui/kit/fonts.h"

#include <QPainter>

namespace orvane {

namespace {
constexpr int kIconSize = 20;
constexpr int kSpinnerSize = 16;
constexpr int kGap = 8;
const QColor kLockedFill(204, 204, 204, 102);  // 40 %
const QColor kDisabledFill(0, 0, 0, 77);       // 30 %
const QColor kLockedContent(153, 153, 153);

Icon iconOf(ReportButton::Face face) {
  return face == ReportButton::Face::download ? Icon::download : Icon::document;
}

QString labelOf(ReportButton::Face face) {
  switch (face) {
    case ReportButton::Face::generating:
      return QStringLiteral("AI generating report...");
    case ReportButton::Face::download:
      return QStringLiteral("Download Report");
    case ReportButton::Face::generated:
      return QStringLiteral("Report Generated");
    case ReportButton::Face::generate:
      break;
  }
  return QStringLiteral("Generate Report");
}

}  // namespace

ReportButton::ReportButton(QWidget* parent) : QAbstractButton(parent), m_spin(this) {
  setFont(sansFont(14, QFont::Medium));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  m_currentFill = targetFill();
  m_fill.setDuration(kFadeMs);
  m_fill.setEndValue(m_currentFill);
  connect(&m_fill, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_currentFill = value.value<QColor>();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_actionEnabled) Q_EMIT tapped();
  });
  setInputs(m_state, false, false, false);
}

void ReportButton::setInputs(ActionState state, bool enabled, bool generating, bool reportReady) {
  m_state = state;
  m_actionEnabled = enabled;
  m_face = generating                        ? Face::generating
           : reportReady                     ? Face::download
           : state == ActionState::completed ? Face::generated
                                             : Face::generate;
  setText(labelOf(m_face));
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  m_spin.setRunning(m_face == Face::generating && isVisible());
  const QColor target = targetFill();
  if (m_fill.endValue().value<QColor>() != target) {
    m_fill.stop();
    m_fill.setStartValue(m_currentFill);
    m_fill.setEndValue(target);
    m_fill.start();
  }
  update();
}

QColor ReportButton::targetFill() const {
  if (m_state == ActionState::locked) return kLockedFill;
  return m_actionEnabled ? QColor(Qt::black) : kDisabledFill;
}

QColor ReportButton::contentColor() const {
  return m_state == ActionState::locked ? kLockedContent : QColor(Qt::white);
}

QSize ReportButton::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + kIconSize + kGap + 48, kHeight};
}

// The spinner turns only while it can be seen.
void ReportButton::showEvent(QShowEvent* event) {
  m_spin.setRunning(m_face == Face::generating);
  QAbstractButton::showEvent(event);
}

void ReportButton::hideEvent(QHideEvent* event) {
  m_spin.setRunning(false);
  QAbstractButton::hideEvent(event);
}

void ReportButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(m_currentFill);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);

  const QColor content = contentColor();
  const int lead = m_face == Face::generating ? kSpinnerSize : kIconSize;
  const int textWidth = fontMetrics().horizontalAdvance(text());
  qreal x = (width() - lead - kGap - textWidth) / 2.0;
  const QRectF leadBox(x, (height() - lead) / 2.0, lead, lead);
  if (m_face == Face::generating)
    paintSpinner(p, leadBox, Qt::white, 2.0, m_spin.phase());
  else
    paintIcon(p, iconOf(m_face), leadBox, content);
  x += lead + kGap;
  p.setPen(m_face == Face::generating ? QColor(Qt::white) : content);
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace orvane
