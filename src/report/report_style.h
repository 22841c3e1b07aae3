#pragma once

#include <QColor>
#include <QString>

// Sizes are in PDF points (1/72 inch).
namespace orvane::report_style {

inline constexpr double kCoverMargin = 60;
inline constexpr double kContentMargin = 56.69;  // 2 cm

inline const QColor kHeaderText(117, 117, 117);
inline const QColor kFooterText(158, 158, 158);
inline const QColor kHeaderRule(189, 189, 189);
inline const QColor kLightRule(224, 224, 224);
inline const QColor kCoverDetail(97, 97, 97);
inline const QColor kAccent(21, 101, 192);
inline const QColor kConfidential(198, 40, 40);
inline const QColor kTableBorder(97, 97, 97);

inline QString runningTitle() {
  return QStringLiteral("Helvo - GPU Cluster Validation Report");
}

}  // namespace orvane::report_style
