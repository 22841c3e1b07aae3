#include "ui/wizard/support_prompt.h"

#include "ui/dashboard/dashboard_labels.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/lg_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvane {

SupportPrompt::SupportPrompt(QWidget* parent)
    : FauxGlass(parent),
      m_yes(new GlassButton(QStringLiteral("Yes"), this)),
      m_no(new GlassButton(QStringLiteral("No"), this)) {
  const LGTheme& theme = LGTheme::instance();
  setTint(theme.supportHighlight);
  setOpacity(theme.fauxGlassOpacity);
  setPadding(QMargins(14, 12, 12, 12));
  contentLayout()->setSpacing(10);
  QLabel* text = makeWrappingLabel(sansFont(13, QFont::Medium), QColor::fromRgba(0xFF1A1A1A), this);
  text->setText(QStringLiteral("You have attempted 2+ failed rounds. Contact support now?"));
  contentLayout()->addWidget(text);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  m_yes->setAccent(theme.warning);
  buttons->addWidget(m_yes);
  buttons->addWidget(m_no);
  buttons->addStretch(1);
  contentLayout()->addLayout(buttons);
  connect(m_yes, &GlassButton::clicked, this, &SupportPrompt::yes);
  connect(m_no, &GlassButton::clicked, this, &SupportPrompt::no);
}

}  // namespace orvane
