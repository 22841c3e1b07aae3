#pragma once

#include <QObject>
#include <QVariantAnimation>

namespace orvane {

// The reveal value v after `t` (0..1) of the 900 ms reveal: nothing moves during the
// first 30 %, then v eases out to 1.
qreal dashRevealValue(qreal t);

// Runs the reveal of the dashboard once.
class DashReveal : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDurationMs = 900;

  explicit DashReveal(QObject* parent = nullptr);

  void start();
  qreal value() const { return m_value; }
  bool running() const { return m_time.state() == QAbstractAnimation::Running; }

 Q_SIGNALS:
  void valueChanged(qreal value);
  void finished();

 private:
  QVariantAnimation m_time;
  qreal m_value = 0.0;
};

}  // namespace orvane
