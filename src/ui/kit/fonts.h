#pragma once

#include <QFont>

namespace orvane {

// The interface's sans family, falling back to Inter when Plus Jakarta Sans is missing.
QFont sansFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
// The monospace family, falling back to JetBrains Mono when Roboto Mono is missing.
QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
// Letter spacing in pixels.
QFont withLetterSpacing(QFont font, qreal pixels);

}  // namespace orvane
