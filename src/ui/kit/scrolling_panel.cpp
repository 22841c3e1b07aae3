#include "ui/kit/scrolling_panel.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane {

QScrollArea* makeBareScrollArea(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  return area;
}

ScrollingPanel::ScrollingPanel(QWidget* content, QMargins padding, QWidget* parent)
    : GlassPanel(parent), m_content(content), m_scroll(makeBareScrollArea(this)) {
  m_content->setContentsMargins(padding);
  m_content->setAutoFillBackground(false);
  m_scroll->setWidget(m_content);
  // Keep the scroll bar off the rounded border.
  contentLayout()->setContentsMargins(0, 2, 2, 2);
  contentLayout()->addWidget(m_scroll);
}

void ScrollingPanel::setScrolling(bool scrolling) {
  if (scrolling == m_scrolling) return;
  m_scrolling = scrolling;
  if (scrolling) {
    contentLayout()->removeWidget(m_content);
    m_scroll->setWidget(m_content);
    contentLayout()->addWidget(m_scroll);
    m_scroll->show();
  } else {
    m_scroll->takeWidget();
    contentLayout()->removeWidget(m_scroll);
    m_scroll->hide();
    m_content->setParent(this);
    contentLayout()->addWidget(m_content);
    m_content->show();
  }
}

}  // namespace orvane
