#pragma once

#include "ui/kit/icons.h"
#include "ui/kit/spinner.h"
#include "workflow/actions/flow_action.h"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace orvane {

// The full-width 44 px report pill of the issue panel. Its face follows the generateReport
// action: generating, report ready, report generated, or generate; its fill fades to the
// new colour over 200 ms. Taps count only while the action is enabled.
class ReportButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;
  static constexpr int kFadeMs = 200;

  enum class Face { generating, download, generated, generate };

  explicit ReportButton(QWidget* parent = nullptr);

  // `generating`: the action is in progress or the report is being written.
  void setInputs(ActionState state, bool enabled, bool generating, bool reportReady);

  Face face() const { return m_face; }
  QString label() const { return text(); }
  // The fill the button is fading to, and the colour of its text and icon.
  QColor targetFill() const;
  QColor contentColor() const;

  QSize sizeHint() const override;

 Q_SIGNALS:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ActionState m_state = ActionState::locked;
  bool m_actionEnabled = false;
  Face m_face = Face::generate;
  QColor m_currentFill;
  QVariantAnimation m_fill;
  SpinClock m_spin;
};

}  // namespace orvane
