#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

class QVBoxLayout;

namespace orvane {

// A plain text label in the given font and colour.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);

// The title and subtitle every wizard step opens with.
void addStepTitle(QVBoxLayout* layout, const QString& title, const QString& subtitle);

}  // namespace orvane
