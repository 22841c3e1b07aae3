#include "ui/kit/fonts.h"

#include <QStringList>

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

QFont sansFont(qreal pixelSize, QFont::Weight weight) {
  static const QStringList families = {QStringLiteral("PlusJakartaSans"), QStringLiteral("Plus Jakarta Sans"),
                                       QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")};
  return font(families, pixelSize, weight);
}

QFont monoFont(qreal pixelSize, QFont::Weight weight) {
  static const QStringList families = {QStringLiteral("RobotoMono"), QStringLiteral("Roboto Mono"),
                                       QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono")};
  return font(families, pixelSize, weight);
}

QFont withLetterSpacing(QFont font, qreal pixels) {
  font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
  return font;
}

}  // namespace orvane
