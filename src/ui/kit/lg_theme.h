#pragma once

#include <QColor>
#include <QList>
#include <QObject>

class QWidget;

namespace orvane {

// The application's palette: one constant instance, read by every component.
struct LGTheme {
  QColor backgroundTop;
  QColor surface;
  QColor backgroundBottom;
  QColor surfaceRaised;
  double glassTintOpacity;
  QColor glassShadow;
  QColor glassHighlight;
  QColor textStrong;
  QColor textPrimary;
  QColor textSecondary;
  QColor textMuted;
  QColor accent;
  QColor iconSecondary;
  QColor iconPrimary;
  QColor warning;
  QColor danger;
  QColor disabled;
  QColor buttonFill;
  QColor buttonFillStrong;
  QColor supportHighlight;
  QColor highlightViolet;
  double fauxGlassOpacity;
  double panelBorderOpacity;
  QColor chipText;
  QColor gaugeTrack;
  QColor dialogBarrier;
  QColor inputFill;
  QColor lockedFill;
  QColor caption;

  QList<QColor> bgGradientColors() const;
  QColor buttonText() const;
  QColor buttonIconEnabled() const;
  QColor buttonTextDisabled() const;
  // HoverLift draws no shadow.
  QList<QColor> hoverLiftShadow() const { return {}; }

  static const LGTheme& instance();
};

// `color` with its opacity replaced by `opacity` (0..1).
QColor withAlpha(QColor color, double opacity);

// Holds the theme above the component tree: installed once on the root widget.
class LGThemeScope : public QObject {
  Q_OBJECT

 public:
  explicit LGThemeScope(QWidget* root, const LGTheme& theme = LGTheme::instance());
  const LGTheme& theme() const { return m_theme; }

  // The theme of the nearest scope above `widget`; a widget outside any scope is a
  // programming error and aborts.
  static const LGTheme& of(const QWidget* widget);

 private:
  const LGTheme& m_theme;
};

}  // namespace orvane
