#pragma once

#include <QWidget>

class QScrollArea;

namespace orvane {

class CrossFadeStack;
class PrototypePageState;
class WizardAgentsStep;
class WizardStepIndicator;
class WizardUploadStep;

// The setup wizard: one white card with the step indicator and the current step, which
// scrolls when taller than the window. Dragging the card moves the frameless window.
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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refresh();
  void measureCard();

  PrototypePageState& m_state;
  QScrollArea* m_scroll;
  QWidget* m_content;
  WizardStepIndicator* m_indicator;
  CrossFadeStack* m_steps;
  WizardUploadStep* m_upload;
  WizardAgentsStep* m_deploy;
  WizardAgentsStep* m_start;
};

}  // namespace orvane
