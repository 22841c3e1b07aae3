#pragma once

#include "ui/kit/icons.h"
#include "ui/kit/spinner.h"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <optional>

namespace orvane {

// The full-width 44 px pill of the setup wizard: black, dark grey under the pointer,
// light grey when it cannot be used; a white spinner replaces its content while busy.
class WizardButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;

  explicit WizardButton(QString label, std::optional<Icon> icon = std::nullopt, QWidget* parent = nullptr);

  // Whether the button has an action at all; taps only count when it has and is not busy.
  void setActionEnabled(bool enabled);
  void setBusy(bool busy);
  bool busy() const { return m_busy; }
  bool hovered() const { return m_hovered; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void refresh();
  QColor targetFill() const;

  std::optional<Icon> m_icon;
  bool m_actionEnabled = true;
  bool m_busy = false;
  bool m_hovered = false;
  QColor m_currentFill;
  QVariantAnimation m_fill;
  SpinClock m_spin;
};

}  // namespace orvane
