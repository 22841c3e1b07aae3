#pragma once

#include <QWidget>

class QBoxLayout;
class QGraphicsOpacityEffect;

namespace orvane {

class DashboardView;
struct DashboardFrame;
class MetricGaugesRow;
class OverallProgressCard;
class ReportButton;
class GlassChip;
class PrototypePageState;

// The dashboard's frame: the grey page, the header with the session chip, and the body
// below it. Every part is drawn at the reveal value v (0 → 1).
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
  // The panels, drawn from the page state on every change.
  DashboardView* view() const { return m_view; }
  // Draws every panel from one frame (the page state's, or a prepared one).
  void render(const DashboardFrame& frame);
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
  QGraphicsOpacityEffect* m_headerOpacity;
  DashboardView* m_view;
  OverallProgressCard* m_progressCard;
  MetricGaugesRow* m_metrics;
  ReportButton* m_reportButton;
  QWidget* m_logo = nullptr;
  qreal m_reveal = 0.0;
};

}  // namespace orvane
