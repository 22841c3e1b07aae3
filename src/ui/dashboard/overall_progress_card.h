#pragma once

#include "ui/instruments/gauge_painter.h"
#include "ui/kit/glass_panel.h"

namespace orvane {

struct PageData;
class GlassChip;
class ProgressGauge;

// How far the run is, as the card words it.
struct ProgressReading {
  double fraction = 0;  // clamped to 0..1
  int percent = 0;      // rounded
  bool complete = false;

  static ProgressReading of(double overallProgress);
  QString percentText() const;  // "62%"
  QString statusText() const;   // "COMPLETE" or "PROGRESS"
};

// "NO ISSUES", "1 ISSUE", "3 ISSUES".
QString issueChipText(qsizetype issues);

// The left column's progress card: the progress gauge with the percentage, the round and
// the number of open issues.
class OverallProgressCard : public GlassPanel {
  Q_OBJECT

 public:
  static constexpr QRgb kComplete = 0xFF1A1A1A;
  static constexpr QRgb kClean = 0xFF000000;
  static constexpr QRgb kIssues = 0xFFFF5252;
  static constexpr QRgb kTrack = 0xFFE0E0E0;

  explicit OverallProgressCard(QWidget* parent = nullptr);

  void setPage(const PageData& page);

  const ProgressReading& reading() const;
  const GaugePainter& gauge() const;
  // The gauge widget: a 180 × 160 canvas with room above it for the top tick.
  QWidget* gaugeView() const;
  GlassChip* roundChip() const { return m_roundChip; }
  GlassChip* issueChip() const { return m_issueChip; }

 private:
  ProgressGauge* m_gauge;
  GlassChip* m_roundChip;
  GlassChip* m_issueChip;
};

}  // namespace orvane
