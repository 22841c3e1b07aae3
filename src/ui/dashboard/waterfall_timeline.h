#pragma once

#include "ui/dashboard/dashboard_frame.h"

#include <QElapsedTimer>
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orvane {

// How one timeline entry reads for its status.
struct TimelineLook {
  QColor dot;  // fill; transparent for the hollow ring of a waiting step
  QColor connector;
  QColor title;
  QColor messageColor;
  QString message;
};
TimelineLook timelineLook(const TimelineStep& step);

// Scale of the running dot at pulse phase `t` (0..2 over one back-and-forth): 1.0 → 1.2
// and back, eased both ways.
qreal pulseScale(qreal t);

// The dot of one entry and the connector down to the next.
class TimelineDot : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDot = 22;
  static constexpr int kConnector = 54;
  // Room for the running dot to pulse to 1.2 times its size.
  static constexpr int kTop = 3;
  static constexpr int kWidth = 28;
  static constexpr int kEntryHeight = kTop + kDot + kConnector;

  explicit TimelineDot(QWidget* parent = nullptr);
  void set(const QString& status, bool paused, bool last);
  void setPulse(qreal scale, qreal spin);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_status;
  bool m_paused = false;
  bool m_last = false;
  qreal m_scale = 1.0;
  qreal m_spin = 0.0;
};

// One step: dot, "Step1  Pre-flight Health Check", message, what bisection found (only
// when it ran), and time line.
class TimelineEntry : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineEntry(QWidget* parent = nullptr);
  void set(const TimelineStep& step, bool paused, bool last, const QDateTime& now);

  TimelineDot* dot() const { return m_dot; }
  QLabel* title() const { return m_title; }
  QLabel* message() const { return m_message; }
  QLabel* outcome() const { return m_outcome; }
  QLabel* timeLine() const { return m_time; }

 private:
  TimelineDot* m_dot;
  QLabel* m_title;
  QLabel* m_message;
  QLabel* m_outcome;
  QLabel* m_time;
};

// The waterfall: one entry per timeline step, top to bottom. The running step's dot pulses.
class WaterfallTimeline : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPulseMs = 900;  // each way

  explicit WaterfallTimeline(QWidget* parent = nullptr);
  void render(const DashboardFrame& frame);

  QList<TimelineEntry*> entries() const { return m_entries; }
  bool pulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }

 private:
  void onPulse();

  QVBoxLayout* m_layout;
  QList<TimelineEntry*> m_entries;
  QVariantAnimation m_pulse;
  QElapsedTimer m_spin;
};

// "Started 14:03:07" and "Elapsed 1m 5s"; transparent but in place before a run started.
class TimelineSummary : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineSummary(QWidget* parent = nullptr);
  void render(const DashboardFrame& frame);

  QString startedText() const;
  QString elapsedText() const;
  // The line shows (a run has started).
  bool shown() const;

 private:
  QWidget* m_line;
  QLabel* m_started;
  QLabel* m_elapsed;
};

}  // namespace orvane
