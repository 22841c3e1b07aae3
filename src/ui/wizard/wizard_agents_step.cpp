#include "ui/wizard/wizard_agents_step.h"

#include "ui/kit/fonts.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/labels.h"
#include "ui/kit/spinner.h"
#include "ui/wizard/wizard_button.h"
#include "ui/wizard/wizard_node_lines.h"
#include "workflow/prototype_page_state.h"

#include <QVBoxLayout>

namespace orvane {

namespace {

const QColor kDanger = QColor::fromRgba(0xFFFF5252);

QWidget* workingIndicator(const QString& text, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(10);
  layout->addWidget(new Spinner(36, 3.0, Qt::black), 0, Qt::AlignHCenter);
  layout->addWidget(makeLabel(text, sansFont(13), QColor::fromRgba(0xFF555555)), 0, Qt::AlignHCenter);
  return box;
}

}  // namespace

WizardAgentsStep::WizardAgentsStep(PrototypePageState& state, WizardStep step, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_step(step),
      m_lines(new WizardNodeLines(step, this)),
      m_error(makeLabel(QString(), sansFont(13), kDanger, this)) {
  const bool deploy = step == WizardStep::deploy;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (deploy)
    addStepTitle(layout, QStringLiteral("Deploy Agents"), QStringLiteral("Install validation agents on your cluster nodes."));
  else
    addStepTitle(layout, QStringLiteral("Starting Agents"), QStringLiteral("Launching agents and discovering workers"));
  layout->addSpacing(20);

  if (deploy) {
    m_deploy = new WizardButton(QStringLiteral("Deploy Agents"), std::nullopt, this);
    layout->addWidget(m_deploy);
    connect(m_deploy, &QAbstractButton::clicked, this, [this] { run(); });
  }
  m_working = workingIndicator(deploy ? QStringLiteral("Deploying...") : QStringLiteral("Please wait..."), this);
  layout->addWidget(m_working);
  layout->addSpacing(4);
  layout->addWidget(m_lines);
  layout->addSpacing(12);
  m_error->setWordWrap(true);
  layout->addWidget(m_error);
  layout->addSpacing(12);
  if (deploy) {
    m_deployRetry = new WizardButton(QStringLiteral("Retry"), std::nullopt, this);
    layout->addWidget(m_deployRetry);
    connect(m_deployRetry, &QAbstractButton::clicked, this, [this] { run(); });
  } else {
    m_startRetry = new GlassButton(QStringLiteral("Retry"), this);
    m_startRetry->setAccent(kDanger);
    m_startRetry->setFullWidth(true);
    layout->addWidget(m_startRetry);
    connect(m_startRetry, &QAbstractButton::clicked, this, [this] { run(); });
  }
  layout->addStretch(1);
  refresh();
}

QAbstractButton* WizardAgentsStep::retryButton() const {
  return m_deployRetry ? static_cast<QAbstractButton*>(m_deployRetry) : m_startRetry;
}

void WizardAgentsStep::run() {
  if (m_step == WizardStep::deploy)
    QCoro::connect(m_state.wizardRunDeploy(), this, [] {});
  else
    QCoro::connect(m_state.wizardRunStart(), this, [] {});
}

void WizardAgentsStep::refresh() {
  const WizardState& wizard = m_state.wizard();
  // Only the step on show draws the wizard's lines and error.
  const bool shown = wizard.step == m_step;
  const QStringList lines = shown ? wizard.lines : QStringList();
  const std::optional<QString> error = shown ? wizard.error : std::nullopt;
  const bool busy = shown && wizard.busy;
  const bool working = busy && !error;

  if (m_deploy) m_deploy->setVisible(!working && lines.isEmpty() && !error);
  m_working->setVisible(working);
  m_lines->setLines(lines);
  m_error->setVisible(error.has_value());
  m_error->setText(error.value_or(QString()));
  if (QAbstractButton* retry = retryButton()) retry->setVisible(error.has_value());
}

}  // namespace orvane
