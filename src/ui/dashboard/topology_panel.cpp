#include "ui/dashboard/topology_panel.h"

#include "ui/dashboard/dashboard_icons.h"
#include "ui/dashboard/dashboard_labels.h"
#include "ui/kit/fonts.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"
#include "workflow/run/node_health.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

namespace orvane {

namespace {

constexpr QRgb kDanger = 0xFFFF5252;
constexpr QRgb kAmber = 0xFFFFA000;
constexpr QRgb kOkInk = 0xFF1A1A1A;

struct RowLook {
  QColor stripe;
  QColor icon;
  DashIcon mark;
  QColor markColor;
  QColor fill;
  QColor border;
  QColor title;
};

RowLook lookOf(NodeStatus status) {
  const QColor white(Qt::white);
  const QColor plainBorder = QColor::fromRgba(0xFFE0E0E0);
  switch (status) {
    case NodeStatus::error:
      return {QColor::fromRgba(kDanger),
              QColor::fromRgba(kDanger),
              DashIcon::cancel,
              QColor::fromRgba(kDanger),
              withAlpha(QColor::fromRgba(kDanger), 0.08),
              withAlpha(QColor::fromRgba(kDanger), 0.4),
              QColor::fromRgba(kDanger)};
    case NodeStatus::affected:
      return {QColor::fromRgba(kAmber),
              QColor::fromRgba(kAmber),
              DashIcon::warning,
              QColor::fromRgba(kAmber),
              withAlpha(QColor::fromRgba(kAmber), 0.08),
              withAlpha(QColor::fromRgba(kAmber), 0.45),
              QColor::fromRgba(0xFFB26A00)};
    case NodeStatus::ok:
      return {QColor::fromRgba(kOkInk),
              QColor::fromRgba(kOkInk),
              DashIcon::checkCircle,
              QColor::fromRgba(kOkInk),
              white,
              plainBorder,
              QColor::fromRgba(kOkInk)};
    case NodeStatus::pending:
      break;
  }
  return {QColor::fromRgba(0xFFD0D0D0),
          QColor::fromRgba(0xFFBBBBBB),
          DashIcon::circle,
          QColor::fromRgba(0xFFCCCCCC),
          white,
          plainBorder,
          QColor::fromRgba(kOkInk)};
}

QString named(const QString& node, const NodeResolver& resolve) {
  const QString host = resolve ? resolve(node) : node;
  return host == node ? node : node + QStringLiteral(" (") + host + u')';
}

struct Mark {
  NodeStatus status;
  QString toolTip;
};

Mark markOf(const QString& node, const NodeHealth& health, bool isolated, const NodeResolver& resolve) {
  if (health.verdict == NodeVerdict::affected) {
    QStringList causes;
    for (const QString& cause : health.causes) causes << named(cause, resolve);
    return {NodeStatus::affected,
            causes.isEmpty()
                ? QStringLiteral("Affected: its ranks were aborted by another node's failure")
                : QStringLiteral("Affected: its ranks were aborted by the failure of %1, isolated by bisection")
                      .arg(causes.join(QStringLiteral(", ")))};
  }
  return {NodeStatus::error, isolated ? named(node, resolve) + QStringLiteral(": isolated by bisection as failing")
                                      : named(node, resolve) + QStringLiteral(": failed its own checks")};
}

}  // namespace

QList<TopologyNode> topologyNodes(const DashboardFrame& frame, const NodeResolver& resolve) {
  QSet<QString> isolated;
  for (const BisectionFinding& finding : frame.page.bisections)
    for (const QString& node : finding.isolatedNodes) isolated.insert(node);
  // By host; a faulty reading wins over an affected one of the same host.
  QHash<QString, Mark> marks;
  const QHash<QString, NodeHealth> health = nodeHealth(frame.page);
  for (auto it = health.cbegin(); it != health.cend(); ++it) {
    const QString host = resolve ? resolve(it.key()) : it.key();
    const auto known = marks.constFind(host);
    if (known != marks.constEnd() && known->status == NodeStatus::error) continue;
    marks.insert(host, markOf(it.key(), *it, isolated.contains(it.key()), resolve));
  }
  const bool started = frame.state(FlowAction::startAgents) == ActionState::completed;

  const QStringList& hosts = frame.page.ipListHosts;
  QHash<QString, int> firstPosition;
  for (int i = 0; i < hosts.size(); ++i) firstPosition.insert(hosts[i], firstPosition.value(hosts[i], i + 1));

  QList<TopologyNode> nodes;
  nodes.reserve(hosts.size());
  for (qsizetype i = hosts.size() - 1; i >= 0; --i) {
    const QString& host = hosts[i];
    const auto mark = marks.constFind(host);
    if (mark != marks.constEnd())
      nodes.append({firstPosition.value(host), host, mark->status, mark->toolTip});
    else
      nodes.append({firstPosition.value(host), host, started ? NodeStatus::ok : NodeStatus::pending, {}});
  }
  return nodes;
}

QString topologySubheading(int count) {
  if (count == 0) return QStringLiteral("No nodes uploaded");
  return QString::number(count) + QStringLiteral(" node") + (count == 1 ? QString() : QStringLiteral("s"));
}

TopologyRow::TopologyRow(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString TopologyRow::title() const {
  return QStringLiteral("Server ") + QString::number(m_node.position);
}

void TopologyRow::setNode(const TopologyNode& node) {
  if (node.position == m_node.position && node.host == m_node.host && node.status == m_node.status &&
      node.toolTip == m_node.toolTip)
    return;
  m_node = node;
  setToolTip(node.toolTip);
  update();
}

QSize TopologyRow::sizeHint() const {
  return {180, kHeight};
}

void TopologyRow::paintEvent(QPaintEvent*) {
  const RowLook look = lookOf(m_node.status);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, 8, 8);
  p.fillPath(shape, look.fill);
  p.save();
  p.setClipPath(shape);
  p.fillRect(QRectF(0, 0, kStripe, height()), look.stripe);
  p.restore();
  p.setPen(QPen(look.border, 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);

  constexpr qreal kIcon = 20;
  paintDashIcon(p, DashIcon::server, QRectF(16, (height() - kIcon) / 2, kIcon, kIcon), look.icon);
  constexpr qreal kMark = 18;
  const QRectF mark(width() - 14 - kMark, (height() - kMark) / 2, kMark, kMark);
  paintDashIcon(p, look.mark, mark, look.markColor);

  const qreal textLeft = 46;
  const qreal textWidth = mark.left() - 8 - textLeft;
  const QFont titleFont = sansFont(13, QFont::DemiBold);
  const QFont hostFont = sansFont(11);
  p.setFont(titleFont);
  p.setPen(look.title);
  p.drawText(QRectF(textLeft, 9, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(titleFont).elidedText(title(), Qt::ElideRight, int(textWidth)));
  p.setFont(hostFont);
  p.setPen(QColor::fromRgba(0xFF999999));
  p.drawText(QRectF(textLeft, 27, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(hostFont).elidedText(m_node.host, Qt::ElideMiddle, int(textWidth)));
}

namespace {

// The empty topology: a faint network mark in the middle of the space the rows would take.
class EmptyTopology : public QWidget {
 public:
  explicit EmptyTopology(QWidget* parent) : QWidget(parent) { setFixedHeight(TopologyPanel::kEmptyHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    constexpr qreal kSize = 44;
    paintDashIcon(p, DashIcon::network, QRectF((width() - kSize) / 2, (height() - kSize) / 2, kSize, kSize),
                  withAlpha(Qt::black, 0.12));
  }
};

// The light grey box the rows sit in.
class NodeBox : public QWidget {
 public:
  explicit NodeBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(0xFFD0D0D0), 1.0));
    p.setBrush(QColor::fromRgba(0xFFF0F0F0));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

}  // namespace

TopologyPanel::TopologyPanel(QWidget* parent)
    : GlassPanel(parent),
      m_subheading(makeLabel(QString(), sansFont(12), QColor::fromRgba(0xFF999999), this)),
      m_empty(new EmptyTopology(this)),
      m_box(new NodeBox(this)),
      m_rowLayout(new QVBoxLayout(m_box)) {
  setPadding(QMargins(16, 16, 16, 16));
  contentLayout()->addWidget(makePanelHeading(QStringLiteral("Cluster Topology"), this));
  contentLayout()->addSpacing(2);
  contentLayout()->addWidget(m_subheading);
  contentLayout()->addSpacing(12);
  contentLayout()->addWidget(m_empty);
  contentLayout()->addWidget(m_box);
  m_rowLayout->setContentsMargins(6, 6, 6, 6);
  m_rowLayout->setSpacing(4);
  m_box->hide();
}

QString TopologyPanel::subheading() const {
  return m_subheading->text();
}

void TopologyPanel::render(const DashboardFrame& frame, const NodeResolver& resolve) {
  const QList<TopologyNode> nodes = topologyNodes(frame, resolve);
  m_subheading->setText(topologySubheading(int(nodes.size())));
  m_empty->setVisible(nodes.isEmpty());
  m_box->setVisible(!nodes.isEmpty());
  while (m_rows.size() > nodes.size()) delete m_rows.takeLast();
  while (m_rows.size() < nodes.size()) {
    m_rows.append(new TopologyRow(m_box));
    m_rowLayout->addWidget(m_rows.last());
  }
  for (qsizetype i = 0; i < nodes.size(); ++i) m_rows[i]->setNode(nodes[i]);
}

}  // namespace orvane
