#include "ui/dashboard/run_validation_card.h"

#include "ui/dashboard/dashboard_labels.h"
#include "ui/kit/flip_button.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/fonts.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane {

namespace {
constexpr QRgb kDanger = 0xFFFF5252;
}  // namespace

RunCardFace runCardFace(const DashboardFrame& frame) {
  const ActionState s = frame.state(FlowAction::runValidation);
  const bool enabled = frame.isEnabled(FlowAction::runValidation);
  const bool completed = s == ActionState::completed;
  const bool failed = s == ActionState::failed;
  RunCardFace face{DashIcon::play,
                   Qt::black,
                   QStringLiteral("Execute reverse/waterfall validation on your cluster"),
                   QStringLiteral("Start Validation"),
                   {},
                   enabled || completed,
                   failed};
  switch (s) {
    case ActionState::inProgress:
      face.icon = DashIcon::sync;
      face.subtitle = frame.page.runStatusText.value_or(QStringLiteral("Validation in progress..."));
      face.buttonLabel = QStringLiteral("Running...");
      break;
    case ActionState::completed:
      face.icon = DashIcon::checkCircle;
      face.iconColor = QColor::fromRgba(0xFF2E7D32);
      face.subtitle = QStringLiteral("Validation completed successfully");
      face.buttonLabel = QStringLiteral("Re-run Validation");
      break;
    case ActionState::failed:
      face.icon = DashIcon::errorOutline;
      face.iconColor = QColor::fromRgba(kDanger);
      face.subtitle = QStringLiteral("Validation failed — tap to retry");
      face.buttonLabel = QStringLiteral("Retry Validation");
      break;
    case ActionState::locked:
    case ActionState::available:
      break;
  }
  if (failed)
    face.buttonFill = QColor::fromRgba(kDanger);
  else
    face.buttonFill = face.tappable ? QColor(Qt::black) : withAlpha(Qt::black, 0.3);
  return face;
}

RunValidationCard::RunValidationCard(QWidget* parent)
    : QWidget(parent),
      m_icon(new DashIconView(DashIcon::play, 24, Qt::black, this)),
      m_subtitle(makeWrappingLabel(sansFont(12), QColor::fromRgba(0xFF555555), this)),
      m_flip(new FlipButton(this)),
      m_rerun(new GlassButton(QStringLiteral("Re-run failed nodes"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(14);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(12);
  titleRow->addWidget(m_icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(3);
  titles->addWidget(makePanelHeading(QStringLiteral("Run Validation"), this));
  titles->addWidget(m_subtitle);
  titleRow->addLayout(titles, 1);
  layout->addLayout(titleRow);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(FlipButton::kControlGap);
  buttons->addWidget(m_flip, 1);
  m_rerun->setAccent(QColor::fromRgba(kDanger));
  m_rerun->setFixedHeight(FlipButton::kHeight);
  m_rerun->setToolTip(QStringLiteral("A new campaign on the nodes this round isolated or failed, with one node that "
                                     "passed as their partner"));
  m_rerun->hide();
  buttons->addWidget(m_rerun);
  layout->addLayout(buttons);
  connect(m_rerun, &GlassButton::clicked, this, &RunValidationCard::rerunFailedNodesTapped);
  connect(m_flip, &FlipButton::frontTapped, this, &RunValidationCard::runTapped);
  connect(m_flip, &FlipButton::pauseTapped, this, &RunValidationCard::pauseTapped);
  connect(m_flip, &FlipButton::stopTapped, this, &RunValidationCard::stopTapped);
}

QString RunValidationCard::subtitle() const {
  return m_subtitle->text();
}

void RunValidationCard::render(const DashboardFrame& frame) {
  const RunCardFace face = runCardFace(frame);
  m_icon->set(face.icon, face.iconColor);
  m_subtitle->setText(face.subtitle);
  m_flip->setFront(face.buttonLabel, face.buttonFill, face.tappable);
  m_flip->setPaused(frame.page.runPaused);
  m_flip->setRunning(frame.running());
  m_rerun->setVisible(face.failed && frame.page.rerunFailedNodesOffered);
  if (face.failed != m_failed) {
    m_failed = face.failed;
    update();
  }
}

void RunValidationCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = m_failed ? QColor::fromRgba(0xFFFFF0F0) : QColor::fromRgba(0xFFF5F5F5);
  const QColor border = m_failed ? withAlpha(QColor::fromRgba(kDanger), 0.3) : withAlpha(Qt::black, 0.15);
  p.setPen(QPen(border, 1.0));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace orvane
