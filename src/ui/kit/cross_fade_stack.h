#pragma once

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

class QGraphicsOpacityEffect;

namespace orvane {

// Shows one of its pages. A change of page cross-fades: the new page fades in while
// sliding in from 15 % of the width to the right, the old one fades out. Its size is the
// current page's, so a card around it fits the page on show.
class CrossFadeStack : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDurationMs = 350;

  explicit CrossFadeStack(QWidget* parent = nullptr);

  int addPage(QWidget* page);
  void setCurrent(int index, bool animate);
  int current() const { return m_current; }
  bool animating() const { return m_fade.state() == QAbstractAnimation::Running; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* currentPage() const;
  void place(qreal progress);
  void finish();

  std::vector<QWidget*> m_pages;
  int m_current = -1;
  QPixmap m_leaving;
  QGraphicsOpacityEffect* m_entering = nullptr;
  QVariantAnimation m_fade;
};

}  // namespace orvane
