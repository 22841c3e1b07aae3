#include "ui/wizard/ssh_field.h"

#include "ui/kit/fonts.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace orvane {

SshField::SshField(const QString& label, const QString& hint, bool obscure, QWidget* parent)
    : QWidget(parent), m_input(new QLineEdit(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(makeLabel(label, sansFont(11, QFont::Medium), QColor::fromRgba(0xFF999999), this));

  m_input->setFont(sansFont(13));
  m_input->setFixedHeight(34);
  m_input->setPlaceholderText(hint);
  m_input->setFrame(false);
  // "•" (U+2022) for obscured characters.
  m_input->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(0, 0, 0, 15); border: none; border-radius: 12px;"
                                        " padding: 0 12px; color: #1a1a1a; selection-background-color: #d0d0d0;"
                                        " selection-color: #1a1a1a; lineedit-password-character: 8226; }"));
  QPalette palette = m_input->palette();
  palette.setColor(QPalette::PlaceholderText, withAlpha(QColor::fromRgba(0xFF999999), 0.5));
  m_input->setPalette(palette);
  if (obscure) {
    m_input->setEchoMode(QLineEdit::Password);
    m_input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase);
  }
  layout->addWidget(m_input);
  connect(m_input, &QLineEdit::textEdited, this, &SshField::edited);
}

void SshField::setText(const QString& text) {
  if (m_input->text() != text) m_input->setText(text);
}

}  // namespace orvane
