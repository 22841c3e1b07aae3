#pragma once

#include "workflow/wizard/wizard_model.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace orvane {

class GlassButton;
class PrototypePageState;
class WizardButton;
class WizardNodeLines;

// The Deploy step (install the agents) and the Start step (start and discover them):
// a spinner while working, one line per node, and the error with a Retry button.
class WizardAgentsStep : public QWidget {
  Q_OBJECT

 public:
  // `step` is WizardStep::deploy or WizardStep::start.
  WizardAgentsStep(PrototypePageState& state, WizardStep step, QWidget* parent = nullptr);

  void refresh();

  WizardButton* deployButton() const { return m_deploy; }
  QAbstractButton* retryButton() const;
  QLabel* errorLabel() const { return m_error; }
  WizardNodeLines* lines() const { return m_lines; }

 private:
  void run();

  PrototypePageState& m_state;
  WizardStep m_step;
  WizardButton* m_deploy = nullptr;  // Deploy step only
  QWidget* m_working;
  WizardNodeLines* m_lines;
  QLabel* m_error;
  WizardButton* m_deployRetry = nullptr;  // Deploy step
  GlassButton* m_startRetry = nullptr;    // Start step
};

}  // namespace orvane
