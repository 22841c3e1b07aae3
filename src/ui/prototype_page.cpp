#include "ui/prototype_page.h"

#include "ui/kit/dash_reveal.h"
#include "ui/dashboard/dashboard_shell.h"
#include "ui/wizard/wizard_view.h"
#include "workflow/prototype_page_state.h"

#include <QCoro/QCoroTask>

#include <QCloseEvent>
#include <QPointer>
#include <QShortcut>
#include <QStackedLayout>

namespace orvane {

PrototypePage::PrototypePage(PrototypePageState& state, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_screens(new QStackedLayout(this)),
      m_wizard(new WizardView(state, this)),
      m_dashboard(new DashboardShell(state, this)),
      m_reveal(new DashReveal(this)) {
  // The window is transparent: the wizard card and the dashboard paint their own ground.
  setAttribute(Qt::WA_TranslucentBackground);
  m_screens->setContentsMargins(0, 0, 0, 0);
  m_screens->addWidget(m_wizard);
  m_screens->addWidget(m_dashboard);

  // The window has no title bar: the platform's close keys (Ctrl+W, Ctrl+F4) close it.
  new QShortcut(QKeySequence::Close, this, this, &QWidget::close);
  connect(&m_state, &PrototypePageState::changed, this, &PrototypePage::refresh);
  connect(&m_state, &PrototypePageState::dashRevealRequested, m_reveal, &DashReveal::start);
  connect(m_reveal, &DashReveal::valueChanged, m_dashboard, &DashboardShell::setReveal);
  connect(m_reveal, &DashReveal::finished, this, [this] { m_state.finishDashReveal(); });
  refresh();
}

void PrototypePage::closeEvent(QCloseEvent* event) {
  if (m_releasingBeforeClose || !m_state.holdsSlurmAllocation()) {
    event->accept();
    return;
  }
  event->ignore();
  m_releasingBeforeClose = true;
  QPointer<PrototypePage> self(this);
  QCoro::connect(m_state.releaseSlurmAllocation(), this, [self] {
    if (self) self->close();
  });
}

bool PrototypePage::showingDashboard() const { return m_screens->currentWidget() == m_dashboard; }

void PrototypePage::refresh() {
  const bool wizard = m_state.page().wizardActive && !m_state.page().dashTransitionStarted;
  m_screens->setCurrentWidget(wizard ? static_cast<QWidget*>(m_wizard) : m_dashboard);
}

}  // namespace orvane
