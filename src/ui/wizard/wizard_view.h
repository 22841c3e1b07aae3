#pragma once

#include <QWidget>

class QScrollArea;

namespace orvane {

class CrossFadeStack;
class PrototypePageState;
class WindowControls;
class WizardAgentsStep;
class WizardStepIndicator;
class WizardUploadStep;

// The setup wizard: one white card with the step indicator and the current step, which
// scrolls when taller than the window. Dragging the card moves the frameless window; its
// top-right corner holds the window's controls.
class WizardView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCornerRadius = 12;

  explicit WizardView(PrototypePageState& state, QWidget* parent = nullptr);

  // The card's natural height at its current width; nothing before it is laid out.
  std::optional<int> cardHeight() const;

  WizardStepIndicator* indicator() const { return m_indicator; }
  CrossFadeStack* steps() const { return m_steps; }
  WizardUploadStep* uploadStep() const { return m_upload; }
  WizardAgentsStep* deployStep() const { return m_deploy; }
  WizardAgentsStep* startStep() const { return m_start; }
  WindowControls* windowControls() const { return m_controls; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void refreshIfShown();
  void measureCard();

  PrototypePageState& m_state;
  QScrollArea* m_scroll;
  QWidget* m_content;
  WizardStepIndicator* m_indicator;
  CrossFadeStack* m_steps;
  WizardUploadStep* m_upload;
  WizardAgentsStep* m_deploy;
  WizardAgentsStep* m_start;
  WindowControls* m_controls;
  bool m_stale = false;
};

}  // namespace orvane
