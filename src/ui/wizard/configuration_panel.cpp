#include "ui/wizard/configuration_panel.h"

#include "ui/kit/compact_field.h"
#include "ui/dashboard/dashboard_labels.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/lg_theme.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace orvane {

QString ipListValue(const PageData& page) {
  if (!page.ipListFileName) return QStringLiteral("—");
  QString value = *page.ipListFileName;
  if (page.ipListCount) value += QStringLiteral("  (") + QString::number(*page.ipListCount) + QStringLiteral(")");
  return value;
}

ConfigurationPanel::ConfigurationPanel(QWidget* parent)
    : GlassPanel(parent),
      m_ipList(new CompactField(DashIcon::server, QStringLiteral("IP List"), this)),
      m_redeploy(new GlassButton(QStringLiteral("Re-deploy Agents"), this)),
      m_fade(new QGraphicsOpacityEffect(this)) {
  setPadding(QMargins(16, 16, 16, 16));
  contentLayout()->setSpacing(10);
  contentLayout()->addWidget(makePanelHeading(QStringLiteral("Configuration"), this));
  contentLayout()->addWidget(m_ipList);
  m_redeploy->setAccent(QColor::fromRgba(0xFF2ABFBF));
  m_redeploy->setFullWidth(true);
  m_redeploy->setFixedHeight(kRedeployHeight);
  m_redeploy->hide();
  contentLayout()->addWidget(m_redeploy);
  m_fade->setOpacity(kRunningOpacity);
  m_fade->setEnabled(false);
  setGraphicsEffect(m_fade);
  connect(m_ipList, &CompactField::tapped, this, &ConfigurationPanel::uploadTapped);
  connect(m_redeploy, &GlassButton::clicked, this, &ConfigurationPanel::redeployTapped);
}

double ConfigurationPanel::drawnOpacity() const {
  return m_fade->isEnabled() ? m_fade->opacity() : 1.0;
}

void ConfigurationPanel::render(const DashboardFrame& frame) {
  const bool running = frame.running();
  m_fade->setEnabled(running);
  m_ipList->setValue(ipListValue(frame.page));
  m_ipList->setActive(!running);
  m_redeploy->setVisible(frame.page.agentsNeedRedeploy);
  const bool deploying = frame.state(FlowAction::deployAgents) == ActionState::inProgress ||
                         frame.state(FlowAction::startAgents) == ActionState::inProgress;
  m_redeploy->setText(deploying ? QStringLiteral("Deploying...") : QStringLiteral("Re-deploy Agents"));
  m_redeploy->setEnabled(!running);
}

}  // namespace orvane
