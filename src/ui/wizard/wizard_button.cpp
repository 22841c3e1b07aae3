#include "ui/wizard/wizard_button.h"

#include "ui/kit/fonts.h"

#include <QEnterEvent>
#include <QPainter>

namespace orvane {

namespace {
constexpr int kIconSize = 18;
constexpr int kGap = 8;
constexpr int kSpinnerSize = 18;
const QColor kHoverFill = QColor::fromRgba(0xFF333333);
const QColor kDisabledFill = QColor::fromRgba(0xFFE0E0E0);
const QColor kDisabledContent = QColor::fromRgba(0xFF999999);
}  // namespace

WizardButton::WizardButton(QString label, std::optional<Icon> icon, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_spin(this) {
  setText(std::move(label));
  setFont(withLetterSpacing(sansFont(14, QFont::Medium), 0.5));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  m_currentFill = targetFill();
  m_fill.setDuration(150);
  m_fill.setEndValue(m_currentFill);
  connect(&m_fill, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_currentFill = value.value<QColor>();
    update();
  });
  refresh();
}

void WizardButton::setActionEnabled(bool enabled) {
  if (enabled == m_actionEnabled) return;
  m_actionEnabled = enabled;
  refresh();
}

void WizardButton::setBusy(bool busy) {
  if (busy == m_busy) return;
  m_busy = busy;
  refresh();
}

QSize WizardButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 48, kHeight}; }

void WizardButton::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  refresh();
  QAbstractButton::enterEvent(event);
}

void WizardButton::leaveEvent(QEvent* event) {
  m_hovered = false;
  refresh();
  QAbstractButton::leaveEvent(event);
}

QColor WizardButton::targetFill() const {
  if (!isEnabled() || m_busy || !m_actionEnabled) return kDisabledFill;
  return m_hovered ? kHoverFill : QColor(Qt::black);
}

void WizardButton::refresh() {
  const bool enabled = m_actionEnabled && !m_busy;
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  m_spin.setRunning(m_busy);
  const QColor target = targetFill();
  if (m_fill.endValue().value<QColor>() != target) {
    m_fill.stop();
    m_fill.setStartValue(m_currentFill);
    m_fill.setEndValue(target);
    m_fill.start();
  }
  update();
}

void WizardButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(m_currentFill);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);

  if (m_busy) {
    const QRectF spinner((width() - kSpinnerSize) / 2.0, (height() - kSpinnerSize) / 2.0, kSpinnerSize, kSpinnerSize);
    paintSpinner(p, spinner, Qt::white, 2.0, m_spin.phase());
    return;
  }
  const QColor content = isEnabled() ? QColor(Qt::white) : kDisabledContent;
  const int textWidth = fontMetrics().horizontalAdvance(text());
  const int contentWidth = textWidth + (m_icon ? kIconSize + kGap : 0);
  qreal x = (width() - contentWidth) / 2.0;
  if (m_icon) {
    paintIcon(p, *m_icon, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), content);
    x += kIconSize + kGap;
  }
  p.setPen(content);
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace orvane
