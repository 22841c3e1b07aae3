#pragma once

#include "ui/dashboard/dashboard_frame.h"
#include "ui/dashboard/dashboard_icons.h"

#include <QWidget>

class QLabel;

namespace orvane {

class FlipButton;
class GlassButton;

// What the run card shows for the state of runValidation.
struct RunCardFace {
  DashIcon icon;
  QColor iconColor;
  QString subtitle;
  QString buttonLabel;
  QColor buttonFill;
  bool tappable;  // the front face takes taps
  bool failed;
};
RunCardFace runCardFace(const DashboardFrame& frame);

// "Run Validation": the state of the run with its icon and subtitle, and the flip button
// that starts a run or, while one is on, pauses and stops it. After a failed round whose
// campaign is in the run history, "Re-run failed nodes" sits beside Retry.
class RunValidationCard : public QWidget {
  Q_OBJECT

 public:
  explicit RunValidationCard(QWidget* parent = nullptr);
  void render(const DashboardFrame& frame);

  FlipButton* flipButton() const { return m_flip; }
  GlassButton* rerunButton() const { return m_rerun; }
  DashIconView* icon() const { return m_icon; }
  QString subtitle() const;
  bool failedLook() const { return m_failed; }

 Q_SIGNALS:
  void runTapped();
  void pauseTapped();
  void stopTapped();
  void rerunFailedNodesTapped();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DashIconView* m_icon;
  QLabel* m_subtitle;
  FlipButton* m_flip;
  GlassButton* m_rerun;
  bool m_failed = false;
};

}  // namespace orvane
