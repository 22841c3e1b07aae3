#include "ui/dashboard/dashboard_labels.h"

#include "ui/kit/fonts.h"
#include "ui/kit/labels.h"

namespace orvane {

QLabel* makePanelHeading(const QString& text, QWidget* parent) {
  return makeLabel(text, sansFont(15, QFont::Bold), Qt::black, parent);
}

QLabel* makeWrappingLabel(const QFont& font, const QColor& color, QWidget* parent) {
  QLabel* label = makeLabel(QString(), font, color, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace orvane
