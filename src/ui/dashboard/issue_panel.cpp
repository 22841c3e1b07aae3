#include "ui/dashboard/issue_panel.h"

#include "ui/dashboard/dashboard_labels.h"
#include "ui/kit/faux_glass.h"
#include "ui/kit/fonts.h"
#include "ui/dashboard/issue_card.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"
#include "ui/kit/pill_button.h"
#include "ui/wizard/support_prompt.h"
#include "workflow/run/node_health.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvane {

IssuePanel::IssuePanel(QWidget* parent)
    : QWidget(parent),
      m_reportSlot(new QWidget(this)),
      m_toast(new FauxGlass(this)),
      m_toastText(makeWrappingLabel(sansFont(12, QFont::Medium), QColor::fromRgba(0xFF1A1A1A), m_toast)),
      m_support(new PillButton(DashIcon::headset, QStringLiteral("Contact Helvo Tech Support"), this)),
      m_cardLayout(new QVBoxLayout()),
      m_empty(new FauxGlass(this)),
      m_prompt(new SupportPrompt(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  m_reportSlot->setFixedHeight(kReportButtonHeight);
  auto* slotLayout = new QVBoxLayout(m_reportSlot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_reportSlot);
  m_toast->setPadding(QMargins(12, 8, 12, 8));
  m_toastText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_toast->contentLayout()->addWidget(m_toastText);
  m_toast->hide();
  layout->addWidget(m_toast);
  layout->addWidget(m_support);
  layout->addSpacing(4);
  layout->addWidget(makePanelHeading(QStringLiteral("Issues"), this));

  m_cardLayout->setContentsMargins(0, 0, 0, 0);
  m_cardLayout->setSpacing(10);
  layout->addLayout(m_cardLayout);

  m_empty->setPadding(QMargins(14, 14, 14, 14));
  QLabel* clean = makeWrappingLabel(sansFont(12), QColor::fromRgba(0xFF999999), m_empty);
  clean->setText(QStringLiteral("No open issues. Validation path is clean."));
  m_empty->contentLayout()->addWidget(clean);
  layout->addWidget(m_empty);
  layout->addWidget(m_prompt);
  layout->addStretch(1);

  connect(m_support, &PillButton::clicked, this, &IssuePanel::contactSupportTapped);
  connect(m_prompt, &SupportPrompt::yes, this, &IssuePanel::contactSupportTapped);
  connect(m_prompt, &SupportPrompt::no, this, &IssuePanel::supportPromptDismissed);
}

QList<IssueCard*> IssuePanel::cards() const {
  QList<IssueCard*> ordered;
  for (int i = 0; i < m_cardLayout->count(); ++i)
    if (auto* card = qobject_cast<IssueCard*>(m_cardLayout->itemAt(i)->widget())) ordered.append(card);
  return ordered;
}

void IssuePanel::render(const DashboardFrame& frame, const NodeResolver& resolve) {
  const PageData& page = frame.page;
  // Cards are kept per issue id, so that an open suggestion animates instead of popping.
  QHash<QString, IssueCard*> kept;
  while (m_cardLayout->count() > 0) delete m_cardLayout->takeAt(0);
  const QList<IssueListing> listed = groupedIssues(page, nodeHealth(page));
  for (const IssueListing& entry : listed) {
    const ResolutionIssue& issue = page.issues[entry.index];
    if (kept.contains(issue.id)) continue;  // ids are unique; a repeat would only duplicate the card
    IssueCard* card = m_cards.take(issue.id);
    const bool isNew = card == nullptr;
    if (isNew) {
      card = new IssueCard(this);
      connect(card, &IssueCard::tapped, this, &IssuePanel::issueTapped);
    }
    card->set(issue, page.expandedIssueIds.contains(issue.id), page.suggestionsLoading, resolve, !isNew);
    card->setAffected(entry.affected, entry.under, resolve);
    m_cardLayout->addWidget(card);
    card->show();
    kept.insert(issue.id, card);
  }
  qDeleteAll(m_cards);
  m_cards = std::move(kept);
  m_empty->setVisible(page.issues.isEmpty());
  m_prompt->setVisible(page.showSupportPrompt);

  m_toast->setVisible(page.toast.has_value());
  if (page.toast) {
    const QColor accent = QColor::fromRgba(page.toast->error ? 0xFFFF5252 : 0xFF009688);
    m_toast->setTint(accent);
    m_toast->setOpacity(0.1);
    m_toast->setLeftBorder(withAlpha(accent, 0.7), 3);
    m_toastText->setText(page.toast->text);
  }
}

QString IssuePanel::toastText() const {
  return m_toast->isHidden() ? QString() : m_toastText->text();
}

}  // namespace orvane
