#include "ui/wizard/wizard_view.h"

#include "ui/kit/cross_fade_stack.h"
#include "ui/kit/lg_theme.h"
#include "ui/kit/window_controls.h"
#include "ui/wizard/wizard_agents_step.h"
#include "ui/wizard/wizard_step_indicator.h"
#include "ui/wizard/wizard_upload_step.h"
#include "workflow/prototype_page_state.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace orvane {

namespace {
const QMargins kCardPadding(32, 28, 32, 24);
constexpr int kControlsInset = 12;
constexpr int kIndicatorGap = 28;
}  // namespace

WizardView::WizardView(PrototypePageState& state, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_scroll(new QScrollArea(this)),
      m_content(new QWidget()),
      m_indicator(new WizardStepIndicator()),
      m_steps(new CrossFadeStack()),
      m_upload(new WizardUploadStep(state)),
      m_deploy(new WizardAgentsStep(state, WizardStep::deploy)),
      m_start(new WizardAgentsStep(state, WizardStep::start)),
      m_controls(new WindowControls(false, this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_scroll);

  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setAttribute(Qt::WA_TranslucentBackground);
  m_scroll->viewport()->setAutoFillBackground(false);
  m_content->setAutoFillBackground(false);

  auto* layout = new QVBoxLayout(m_content);
  layout->setContentsMargins(kCardPadding);
  layout->setSpacing(0);
  layout->addWidget(m_indicator);
  layout->addSpacing(kIndicatorGap);
  layout->addWidget(m_steps);
  layout->addStretch(1);
  m_steps->addPage(m_upload);
  m_steps->addPage(m_deploy);
  m_steps->addPage(m_start);
  m_scroll->setWidget(m_content);

  connect(m_indicator, &WizardStepIndicator::stepTapped, this,
          [this](int index) { m_state.goToWizardStep(WizardStep(index)); });
  m_controls->raise();
  connect(&m_state, &PrototypePageState::changed, this, &WizardView::refreshIfShown);
  // Measure once the card has been laid out with the new content.
  connect(&m_state, &PrototypePageState::wizardCardMeasureRequested, this,
          [this] { QTimer::singleShot(0, this, &WizardView::measureCard); });
  refresh();
}

void WizardView::refresh() {
  const WizardState& wizard = m_state.wizard();
  m_indicator->setState(int(wizard.step), !wizard.busy);
  m_steps->setCurrent(int(wizard.step), isVisible());
  m_upload->refresh();
  m_deploy->refresh();
  m_start->refresh();
}

void WizardView::refreshIfShown() {
  // Behind the dashboard the wizard is not drawn: a run's thousands of changes cost it nothing.
  if (!isVisible()) {
    m_stale = true;
    return;
  }
  refresh();
}

void WizardView::showEvent(QShowEvent* event) {
  if (m_stale) {
    m_stale = false;
    refresh();
  }
  QWidget::showEvent(event);
}

void WizardView::resizeEvent(QResizeEvent* event) {
  m_controls->move(width() - m_controls->width() - kControlsInset, kControlsInset);
  QWidget::resizeEvent(event);
}

std::optional<int> WizardView::cardHeight() const {
  const int width = m_scroll->viewport()->width();
  if (width <= 0 || !isVisible()) return std::nullopt;
  QLayout* layout = m_content->layout();
  layout->activate();
  return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

void WizardView::measureCard() {
  if (const std::optional<int> height = cardHeight()) m_state.fitWizardToCardHeight(*height);
}

void WizardView::paintEvent(QPaintEvent*) {
  const LGTheme& theme = LGThemeScope::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(theme.surfaceRaised);
  p.setPen(QPen(withAlpha(Qt::black, 0.08), 1.0));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

void WizardView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  }
}

}  // namespace orvane
