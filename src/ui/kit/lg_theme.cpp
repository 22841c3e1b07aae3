#include "ui/kit/lg_theme.h"

#include <QWidget>

#include <algorithm>

namespace orvane {

namespace {
QColor argb(quint32 value) { return QColor::fromRgba(value); }
}  // namespace

const LGTheme& LGTheme::instance() {
  static const LGTheme theme{
      argb(0xFFF5F5F5),  // backgroundTop
      argb(0xFFFFFFFF),  // surface
      argb(0xFFF5F5F5),  // backgroundBottom
      argb(0xFFFFFFFF),  // surfaceRaised
      0.08,              // glassTintOpacity
      argb(0x0D000000),  // glassShadow
      argb(0x00000000),  // glassHighlight
      argb(0xFF000000),  // textStrong
      argb(0xFF1A1A1A),  // textPrimary
      argb(0xFF555555),  // textSecondary
      argb(0xFF999999),  // textMuted
      argb(0xFF2ABFBF),  // accent
      argb(0xFF555555),  // iconSecondary
      argb(0xFF1A1A1A),  // iconPrimary
      argb(0xFFFFB800),  // warning
      argb(0xFFFF5252),  // danger
      argb(0xFFC0C0C0),  // disabled
      argb(0xFF000000),  // buttonFill
      argb(0xFF000000),  // buttonFillStrong
      argb(0xFFFFB800),  // supportHighlight
      argb(0xFF7B61FF),  // highlightViolet
      0.08,              // fauxGlassOpacity
      0.15,              // panelBorderOpacity
      argb(0xFF1A1A1A),  // chipText
      argb(0xFFE0E0E0),  // gaugeTrack
      argb(0x80000000),  // dialogBarrier
      argb(0xFFF5F5F5),  // inputFill
      argb(0xFFCCCCCC),  // lockedFill
      argb(0xFF999999),  // caption
  };
  return theme;
}

QList<QColor> LGTheme::bgGradientColors() const { return {argb(0xFFF5F5F5), argb(0xFFF5F5F5), argb(0xFFF5F5F5)}; }
QColor LGTheme::buttonText() const { return withAlpha(argb(0xFF1A1A1A), 0.9); }
QColor LGTheme::buttonIconEnabled() const { return withAlpha(argb(0xFF1A1A1A), 0.8); }
QColor LGTheme::buttonTextDisabled() const { return withAlpha(argb(0xFF1A1A1A), 0.3); }

QColor withAlpha(QColor color, double opacity) {
  color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return color;
}

LGThemeScope::LGThemeScope(QWidget* root, const LGTheme& theme) : QObject(root), m_theme(theme) {
  setObjectName(QStringLiteral("LGThemeScope"));
}

const LGTheme& LGThemeScope::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (const auto* scope = w->findChild<const LGThemeScope*>(QString(), Qt::FindDirectChildrenOnly))
      return scope->theme();
  }
  qFatal("LGThemeScope::of: no theme scope above the widget");
}

}  // namespace orvane
