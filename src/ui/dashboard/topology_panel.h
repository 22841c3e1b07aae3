#pragma once

#include "ui/dashboard/dashboard_frame.h"
#include "ui/kit/glass_panel.h"

#include <QList>

class QLabel;
class QVBoxLayout;

namespace orvane {

// error: the node failed on its own or bisection isolated it; affected: its only failures
// were ranks another node's fault aborted.
enum class NodeStatus { ok, error, affected, pending };

// One uploaded host as the topology lists it.
struct TopologyNode {
  int position = 0;  // 1-based, its first place in the upload order
  QString host;
  NodeStatus status = NodeStatus::pending;
  QString toolTip;  // why it is marked, for marked nodes
};

// The hosts, last uploaded first. A host the round found faulty is in error, one only hit
// by another node's fault is affected; otherwise it is ok once the agents were started.
QList<TopologyNode> topologyNodes(const DashboardFrame& frame, const NodeResolver& resolve);
// "No nodes uploaded", "1 node", "3 nodes".
QString topologySubheading(int count);

// One 52-pixel host row: status stripe, server icon, "Server <k>" over the host, mark.
class TopologyRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;
  static constexpr int kStripe = 4;

  explicit TopologyRow(QWidget* parent = nullptr);
  void setNode(const TopologyNode& node);
  const TopologyNode& node() const { return m_node; }
  QString title() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TopologyNode m_node;
};

// "Cluster Topology": the uploaded hosts with their status.
class TopologyPanel : public GlassPanel {
  Q_OBJECT

 public:
  static constexpr int kEmptyHeight = 180;

  explicit TopologyPanel(QWidget* parent = nullptr);
  void render(const DashboardFrame& frame, const NodeResolver& resolve);

  QString subheading() const;
  QList<TopologyRow*> rows() const { return m_rows; }
  QWidget* emptyArea() const { return m_empty; }
  QWidget* nodeBox() const { return m_box; }

 private:
  QLabel* m_subheading;
  QWidget* m_empty;
  QWidget* m_box;
  QVBoxLayout* m_rowLayout;
  QList<TopologyRow*> m_rows;
};

}  // namespace orvane
