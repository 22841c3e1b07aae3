#include "ui/wizard/wizard_step_indicator.h"

#include "ui/kit/fonts.h"
#include "workflow/wizard/wizard_model.h"

#include <QMouseEvent>
#include <QPainter>

namespace orvane {

namespace {

constexpr int kColumnWidth = 56;
constexpr int kColumnGap = 12;
constexpr int kMarkHeight = 10;
constexpr int kLabelGap = 8;
const QColor kDoneColor = Qt::black;
const QColor kLaterColor = QColor::fromRgba(0xFFD0D0D0);
const QColor kDoneLabel = QColor::fromRgba(0xFF1A1A1A);
const QColor kLaterLabel = QColor::fromRgba(0xFF999999);

QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

WizardStepIndicator::WizardStepIndicator(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (int i = 0; i < kWizardStepCount; ++i) m_from[size_t(i)] = m_to[size_t(i)] = targetMark(i);
  m_change.setDuration(300);
  m_change.setStartValue(0.0);
  m_change.setEndValue(1.0);
  connect(&m_change, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

WizardStepIndicator::Mark WizardStepIndicator::targetMark(int index) const {
  return {index == m_current ? 32.0 : 10.0, index <= m_current ? kDoneColor : kLaterColor};
}

void WizardStepIndicator::setState(int current, bool tappable) {
  m_tappable = tappable;
  if (current == m_current) return;
  // Start from wherever a running change has got to.
  const qreal t = m_change.state() == QAbstractAnimation::Running ? m_change.currentValue().toReal() : 1.0;
  for (size_t i = 0; i < m_from.size(); ++i)
    m_from[i] = {m_from[i].width + (m_to[i].width - m_from[i].width) * t, mix(m_from[i].color, m_to[i].color, t)};
  m_current = current;
  for (int i = 0; i < kWizardStepCount; ++i) m_to[size_t(i)] = targetMark(i);
  m_change.stop();
  m_change.start();
  update();
}

QSize WizardStepIndicator::sizeHint() const {
  const int labelHeight = QFontMetrics(sansFont(11, QFont::DemiBold)).height();
  return {kWizardStepCount * kColumnWidth + (kWizardStepCount - 1) * kColumnGap, kMarkHeight + kLabelGap + labelHeight};
}

QRect WizardStepIndicator::stepRect(int index) const {
  const int total = kWizardStepCount * kColumnWidth + (kWizardStepCount - 1) * kColumnGap;
  const int left = (width() - total) / 2 + index * (kColumnWidth + kColumnGap);
  return {left, 0, kColumnWidth, height()};
}

int WizardStepIndicator::stepAt(const QPoint& pos) const {
  for (int i = 0; i < kWizardStepCount; ++i)
    if (stepRect(i).contains(pos)) return i;
  return -1;
}

void WizardStepIndicator::mousePressEvent(QMouseEvent* event) {
  const int index = stepAt(event->position().toPoint());
  if (index >= 0 && canTap(index)) {
    Q_EMIT stepTapped(index);
    return;
  }
  event->ignore();
}

void WizardStepIndicator::mouseMoveEvent(QMouseEvent* event) {
  const int index = stepAt(event->position().toPoint());
  setCursor(index >= 0 && canTap(index) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

void WizardStepIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal t = m_change.state() == QAbstractAnimation::Running ? m_change.currentValue().toReal() : 1.0;
  for (int i = 0; i < kWizardStepCount; ++i) {
    const Mark& from = m_from[size_t(i)];
    const Mark& to = m_to[size_t(i)];
    const qreal markWidth = from.width + (to.width - from.width) * t;
    const QRect column = stepRect(i);
    const QRectF mark(column.center().x() + 1 - markWidth / 2, 0, markWidth, kMarkHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(from.color, to.color, t));
    p.drawRoundedRect(mark, kMarkHeight / 2.0, kMarkHeight / 2.0);

    p.setFont(sansFont(11, i == m_current ? QFont::DemiBold : QFont::Normal));
    p.setPen(i <= m_current ? kDoneLabel : kLaterLabel);
    p.drawText(QRect(column.left(), kMarkHeight + kLabelGap, column.width(), height() - kMarkHeight - kLabelGap),
               Qt::AlignHCenter | Qt::AlignTop, wizardStepLabel(WizardStep(i)));
  }
}

}  // namespace orvane
