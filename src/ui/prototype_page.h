#pragma once

#include <QWidget>

class QStackedLayout;

namespace orvane {

class DashReveal;
class DashboardShell;
class PrototypePageState;
class WizardView;

// The application's one page: the setup wizard until the move to the dashboard starts,
// then the dashboard, revealed over 900 ms. The platform's close shortcut closes it. While a
// Slurm allocation is held, the first close releases it and then closes; a second close does
// not wait (the job is then cancelled without waiting for the answer).
class PrototypePage : public QWidget {
  Q_OBJECT

 public:
  explicit PrototypePage(PrototypePageState& state, QWidget* parent = nullptr);

  PrototypePageState& state() const { return m_state; }
  WizardView* wizardView() const { return m_wizard; }
  DashboardShell* dashboard() const { return m_dashboard; }
  DashReveal* reveal() const { return m_reveal; }
  bool showingDashboard() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void refresh();

  PrototypePageState& m_state;
  QStackedLayout* m_screens;
  WizardView* m_wizard;
  DashboardShell* m_dashboard;
  DashReveal* m_reveal;
  bool m_releasingBeforeClose = false;
};

}  // namespace orvane
