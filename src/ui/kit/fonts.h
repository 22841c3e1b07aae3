#pragma once

#include <QFont>
#include <QStringList>

namespace orvane {

// Registers the fonts packed into the executable (Inter and JetBrains Mono, from the Debian
// font packages at build time) with the application; once is enough, later calls only
// answer. Gives the families registered; a font that failed to load is missing from them.
QStringList loadEmbeddedFonts();

// The interface's sans family: the embedded Inter.
QFont sansFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
// The monospace family: the embedded JetBrains Mono.
QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
// Letter spacing in pixels.
QFont withLetterSpacing(QFont font, qreal pixels);

}  // namespace orvane
