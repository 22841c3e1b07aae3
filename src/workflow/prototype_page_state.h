#pragma once

#include "common/clock.h"
#include "workflow/event_log.h"
#include "workflow/flow_action.h"
#include "workflow/heartbeat.h"
#include "workflow/page_data.h"
#include "workflow/ssh_inputs.h"
#include "workflow/wizard_model.h"
#include "workflow/workflow_actions.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>

namespace orvane {

class ApiProvider;
class OrvaneApi;
class PlatformServices;

// The whole model of the one page, without widgets: the workflow actions and their rules,
// the event log, the session heartbeat, the setup wizard and the SSH inputs. Views draw
// from it and call its methods; every page update ends with one changed() signal.
class PrototypePageState : public QObject {
  Q_OBJECT

 public:
  struct Options {
    Millis heartbeatPeriod = Heartbeat::kDefaultPeriod;
  };

  PrototypePageState(std::unique_ptr<ApiProvider> provider, PlatformServices& platform, Clock& clock,
                     Options options, QObject* parent = nullptr);
  PrototypePageState(std::unique_ptr<ApiProvider> provider, PlatformServices& platform, Clock& clock,
                     QObject* parent = nullptr);
  // Stops the heartbeat and disposes the API.
  ~PrototypePageState() override;

  // Starts a fresh session (a new random id handed to the API), its heartbeat, and fits
  // the window to the first wizard step.
  void initialize();

  // Workflow.
  ActionState actionState(FlowAction action) const { return m_actions.state(action); }
  bool isActionEnabled(FlowAction action) const;
  const QStringList& eventLog() const { return m_eventLog.lines(); }
  const PageData& page() const { return m_page; }
  const QString& sessionLabel() const { return m_page.sessionLabel; }
  bool heartbeatRunning() const { return m_heartbeat.isRunning(); }
  OrvaneApi& api();

  // Setup wizard.
  const WizardState& wizard() const { return m_wizard; }
  const SshInputs& sshInputs() const { return m_sshInputs; }
  void setSshInputs(SshInputs inputs) { m_sshInputs = std::move(inputs); }
  QCoro::Task<> wizardChooseFile();
  QCoro::Task<> wizardUploadIp();
  QCoro::Task<> wizardRunDeploy();
  QCoro::Task<> wizardRunStart();
  void toggleSshSettings();
  // A tap on an earlier step of the indicator.
  void goToWizardStep(WizardStep step);
  // The rendered height of the wizard card, answering wizardCardMeasureRequested().
  void fitWizardToCardHeight(int cardHeight);
  // The reveal of the dashboard has finished.
  void finishDashReveal();

 Q_SIGNALS:
  void changed();
  // The wizard shows an error: the view measures its card and calls fitWizardToCardHeight.
  void wizardCardMeasureRequested();
  // The window has become the dashboard's; the view runs the reveal.
  void dashRevealRequested();

 private:
  template <typename Change>
  void update(Change&& change) {
    change();
    Q_EMIT changed();
  }
  void appendEvent(QString text);
  void unlockNext(FlowAction action) { m_actions.unlockNext(action); }
  void unlockPostReportStates();
  void startHeartbeat();
  void stopHeartbeat();
  void sendHeartbeat(const QString& sessionId);
  void applySshConfig();
  void resizeWizardWindow();
  void setWindowHeight(int height);
  QCoro::Task<> wizardAdvance();
  void beginWizardToDashTransition();

  // Parts of the upload step.
  // The last testNodes result of up to six attempts; stops early when the page goes.
  QCoro::Task<Json> testSshReachability(QPointer<PrototypePageState> self);
  void failWizardStep(FlowAction action, QString error);

  std::unique_ptr<ApiProvider> m_provider;
  PlatformServices& m_platform;
  Clock& m_clock;
  WorkflowActions m_actions;
  EventLog m_eventLog;
  Heartbeat m_heartbeat;
  PageData m_page;
  WizardState m_wizard;
  SshInputs m_sshInputs;
};

}  // namespace orvane
