#pragma once

#include <QLabel>

namespace orvane {

// The bold heading every dashboard panel opens with.
QLabel* makePanelHeading(const QString& text, QWidget* parent = nullptr);
// A QLabel whose text wraps and which keeps its height in a layout when emptied.
QLabel* makeWrappingLabel(const QFont& font, const QColor& color, QWidget* parent = nullptr);

}  // namespace orvane
