#include "ui/kit/window_controls.h"

#include "ui/kit/icons.h"
#include "ui/kit/lg_theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace orvane {

namespace {

QString toolTipFor(WindowControlButton::Kind kind) {
  switch (kind) {
    case WindowControlButton::Kind::minimise:
      return QStringLiteral("Minimise");
    case WindowControlButton::Kind::maximise:
      return QStringLiteral("Maximise");
    case WindowControlButton::Kind::close:
      return QStringLiteral("Close");
  }
  return {};
}

}  // namespace

WindowControlButton::WindowControlButton(Kind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind) {
  setFixedSize(kSize, kSize);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(toolTipFor(kind));
  setAccessibleName(toolTipFor(kind));
}

void WindowControlButton::paintEvent(QPaintEvent*) {
  const LGTheme& theme = LGThemeScope::of(this);
  const bool hovered = underMouse();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A faint glass disc at rest, like the glass buttons; close turns red under the pointer.
  const bool alarm = hovered && m_kind == Kind::close;
  p.setPen(QPen(alarm ? theme.danger : withAlpha(Qt::black, hovered ? 0.2 : 0.12), 1.0));
  p.setBrush(alarm ? theme.danger : withAlpha(Qt::black, hovered ? 0.12 : 0.05));
  p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));

  const QColor glyph = alarm ? QColor(Qt::white) : theme.iconPrimary;
  const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
  QPen pen(glyph, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (m_kind) {
    case Kind::minimise:
      p.drawLine(QPointF(box.left() + 1, box.center().y()), QPointF(box.right() - 1, box.center().y()));
      break;
    case Kind::maximise:
      if (window()->isMaximized()) {
        // Restore: two overlapping frames.
        p.drawRect(box.adjusted(0, 3, -3, 0));
        p.drawPolyline(QPolygonF({QPointF(box.left() + 3, box.top() + 3), QPointF(box.left() + 3, box.top()),
                                  QPointF(box.right(), box.top()), QPointF(box.right(), box.bottom() - 3),
                                  QPointF(box.right() - 3, box.bottom() - 3)}));
      } else {
        p.drawRect(box.adjusted(1, 1, -1, -1));
      }
      break;
    case Kind::close:
      paintIcon(p, Icon::close, box.adjusted(-2, -2, 2, 2), glyph);
      break;
  }
}

WindowControls::WindowControls(bool maximisable, QWidget* parent)
    : QWidget(parent),
      m_minimise(new WindowControlButton(WindowControlButton::Kind::minimise, this)),
      m_close(new WindowControlButton(WindowControlButton::Kind::close, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(m_minimise);
  if (maximisable) {
    m_maximise = new WindowControlButton(WindowControlButton::Kind::maximise, this);
    row->addWidget(m_maximise);
    connect(m_maximise, &QAbstractButton::clicked, this, &WindowControls::toggleMaximised);
  }
  row->addWidget(m_close);
  setFixedSize(sizeHint());
  connect(m_minimise, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
  connect(m_close, &QAbstractButton::clicked, this, [this] { window()->close(); });
}

void WindowControls::toggleMaximised() {
  QWidget* top = window();
  if (top->isMaximized())
    top->showNormal();
  else
    top->showMaximized();
  m_maximise->setToolTip(top->isMaximized() ? QStringLiteral("Restore") : QStringLiteral("Maximise"));
}

}  // namespace orvane
