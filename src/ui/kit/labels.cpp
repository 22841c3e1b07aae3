#include "ui/kit/labels.h"

#include "ui/kit/fonts.h"

#include <QVBoxLayout>

namespace orvane {

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  setLabelColor(label, color);
  return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void addStepTitle(QVBoxLayout* layout, const QString& title, const QString& subtitle) {
  layout->addWidget(makeLabel(title, sansFont(20, QFont::DemiBold), Qt::black));
  layout->addSpacing(4);
  auto* sub = makeLabel(subtitle, sansFont(13), QColor::fromRgba(0xFF555555));
  sub->setWordWrap(true);
  layout->addWidget(sub);
}

}  // namespace orvane
