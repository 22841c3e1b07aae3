#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainterPath;

class QPainter;

namespace orvane::instrument {

// The colour scale of the instruments: what is good, what warns, what is bad.
inline constexpr QRgb kRed = 0xFFE53935;
inline constexpr QRgb kOrange = 0xFFFF9800;
inline constexpr QRgb kGreen = 0xFF4CAF50;

// Neutral greys of the captions, numbers and units.
inline constexpr QRgb kCaptionColor = 0xFF999999;
inline constexpr QRgb kNumberColor = 0xFF222222;
inline constexpr QRgb kUnitColor = 0xFF999999;

// Every caption starts here.
inline constexpr qreal kCaptionX = 12;
inline constexpr qreal kCaptionY = 12;

// Shown where a number is not known yet.
inline const QString kNoValue = QStringLiteral("\u2014");

// Channel-wise interpolation, alpha included; t is clamped to 0..1.
QColor lerp(QColor a, QColor b, double t);
// The radial arc's colour at the fraction t of the track: red up to 0.4, through orange to
// green at 0.78 (high is good).
QColor arcColor(double t);

QFont captionFont();  // 9 px, 600, spacing 0.5
QFont numberFont();   // 22 px, 600
QFont unitFont();     // 10 px, 500

QSizeF textSize(const QString& text, const QFont& font);
// Draws `text` with its line box's top-left corner at `topLeft`.
void drawText(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font, const QColor& color);

// Screen angles: degrees clockwise from +x, y pointing down.
QPointF polar(QPointF centre, double radius, double degrees);
QPainterPath arcPath(QPointF centre, double radius, double startDegrees, double sweepDegrees);

// The standard easing curves the instruments animate with (t in 0..1).
double easeOut(double t);
double easeInOut(double t);
double easeOutCubic(double t);

}  // namespace orvane::instrument
