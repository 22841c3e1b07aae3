#include "ui/kit/fonts.h"

#include <QDir>
#include <QFontDatabase>

namespace orvane {

namespace {

QFont font(const QStringList& families, qreal pixelSize, QFont::Weight weight) {
  QFont f;
  f.setFamilies(families);
  f.setPixelSize(qMax(1, qRound(pixelSize)));
  f.setWeight(weight);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

}  // namespace

QStringList loadEmbeddedFonts() {
  static const QStringList families = [] {
    QStringList loaded;
    const QDir dir(QStringLiteral(":/fonts"));
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
      const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
      for (const QString& family : QFontDatabase::applicationFontFamilies(id))
        if (!loaded.contains(family)) loaded.append(family);
    }
    return loaded;
  }();
  return families;
}

// The embedded families come first whatever else is installed, so the look does not depend on
// the machine; DejaVu only stands in should the resources be missing.
QFont sansFont(qreal pixelSize, QFont::Weight weight) {
  static const QStringList families = {QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")};
  return font(families, pixelSize, weight);
}

QFont monoFont(qreal pixelSize, QFont::Weight weight) {
  static const QStringList families = {QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono")};
  return font(families, pixelSize, weight);
}

QFont withLetterSpacing(QFont font, qreal pixels) {
  font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
  return font;
}

}  // namespace orvane
