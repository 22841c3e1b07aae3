#pragma once

#include "ui/kit/glass_panel.h"

class QScrollArea;

namespace orvane {

// A scroll area that draws nothing of its own: the page shows through.
QScrollArea* makeBareScrollArea(QWidget* parent = nullptr);

// A GlassPanel whose content scrolls inside it; with scrolling off the panel grows to the
// whole content (the narrow dashboard scrolls as one column instead).
class ScrollingPanel : public GlassPanel {
  Q_OBJECT

 public:
  ScrollingPanel(QWidget* content, QMargins padding, QWidget* parent = nullptr);

  void setScrolling(bool scrolling);
  bool scrolling() const { return m_scrolling; }
  QWidget* content() const { return m_content; }
  QScrollArea* scrollArea() const { return m_scroll; }

 private:
  QWidget* m_content;
  QScrollArea* m_scroll;
  bool m_scrolling = true;
};

}  // namespace orvane
