#include "ui/kit/dash_reveal.h"

#include <QEasingCurve>

namespace orvane {

qreal dashRevealValue(qreal t) {
  constexpr qreal kStill = 0.3;
  if (t <= kStill) return 0.0;
  if (t >= 1.0) return 1.0;
  return QEasingCurve(QEasingCurve::OutCubic).valueForProgress((t - kStill) / (1.0 - kStill));
}

DashReveal::DashReveal(QObject* parent) : QObject(parent) {
  m_time.setDuration(kDurationMs);
  m_time.setStartValue(0.0);
  m_time.setEndValue(1.0);
  connect(&m_time, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
    m_value = dashRevealValue(t.toReal());
    Q_EMIT valueChanged(m_value);
  });
  connect(&m_time, &QVariantAnimation::finished, this, [this] {
    m_value = 1.0;
    Q_EMIT valueChanged(m_value);
    Q_EMIT finished();
  });
}

void DashReveal::start() {
  m_value = 0.0;
  m_time.stop();
  m_time.start();
}

}  // namespace orvane
