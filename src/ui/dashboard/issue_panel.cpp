#include "ui/dashboard/issue_panel.h"

#include "ui/dashboard/dashboard_labels.h"
#include "ui/kit/faux_glass.h"
#include "ui/kit/fonts.h"
#include "ui/dashboard/issue_card.h"
#include "ui/kit/labels.h"
#include "ui/kit/pill_button.h"
#include "ui/wizard/support_prompt.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvane {

IssuePanel::IssuePanel(QWidget* parent)
    : QWidget(parent),
      m_reportSlot(new QWidget(this)),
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
  for (const ResolutionIssue& issue : page.issues) {
    if (kept.contains(issue.id)) continue;  // ids are unique; a repeat would only duplicate the card
    IssueCard* card = m_cards.take(issue.id);
    const bool isNew = card == nullptr;
    if (isNew) {
      card = new IssueCard(this);
      connect(card, &IssueCard::tapped, this, &IssuePanel::issueTapped);
    }
    card->set(issue, page.expandedIssueIds.contains(issue.id), page.suggestionsLoading, resolve, !isNew);
    m_cardLayout->addWidget(card);
    card->show();
    kept.insert(issue.id, card);
  }
  qDeleteAll(m_cards);
  m_cards = std::move(kept);
  m_empty->setVisible(page.issues.isEmpty());
  m_prompt->setVisible(page.showSupportPrompt);
}

}  // namespace orvane
