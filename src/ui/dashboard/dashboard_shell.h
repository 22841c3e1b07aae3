#pragma once

#include "ui/dashboard/dashboard_frame.h"

#include <QWidget>

#include <optional>

class QBoxLayout;
class QGraphicsOpacityEffect;

namespace orvane {

class DashboardView;
class FrameRefresh;
class MetricGaugesRow;
class OverallProgressCard;
class ReportButton;
class GlassChip;
class PrototypePageState;
class WindowControls;

// The dashboard's frame: the grey page, the header with the session chip and the window's
// controls, and the body below it. Every part is drawn at the reveal value v (0 → 1). It
// redraws from the page state at most once a frame, however many changes the frame brought.
class DashboardShell : public QWidget {
  Q_OBJECT

 public:
  explicit DashboardShell(PrototypePageState& state, QWidget* parent = nullptr);

  void setReveal(qreal v);
  qreal reveal() const { return m_reveal; }
  QWidget* header() const { return m_header; }
  // Where the dashboard's panels go.
  QWidget* body() const { return m_body; }
  GlassChip* sessionChip() const { return m_sessionChip; }
  WindowControls* windowControls() const { return m_controls; }
  // Schedules the redraws from the page state.
  const FrameRefresh& refresher() const { return *m_refresh; }
  // The panels, drawn from the page state on every change.
  DashboardView* view() const { return m_view; }
  // Draws every panel from one frame (the page state's, or a prepared one).
  void render(const DashboardFrame& frame);
  // Draws `frame` from now on in place of the page state's: prepared pictures.
  void hold(DashboardFrame frame);
  bool logoLoaded() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void refresh();
  void connectIntents();
  void place();
  Qt::Edges edgesAt(const QPointF& pos) const;

  PrototypePageState& m_state;
  QWidget* m_header;
  QBoxLayout* m_headerLayout;
  QWidget* m_body;
  GlassChip* m_sessionChip;
  WindowControls* m_controls;
  QGraphicsOpacityEffect* m_headerOpacity;
  DashboardView* m_view;
  OverallProgressCard* m_progressCard;
  MetricGaugesRow* m_metrics;
  ReportButton* m_reportButton;
  QWidget* m_logo = nullptr;
  FrameRefresh* m_refresh;
  std::optional<DashboardFrame> m_held;
  qreal m_reveal = 0.0;
};

}  // namespace orvane
