#include "ui/kit/inert_text_document.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextObjectInterface>

namespace orvane {

namespace {

// Stands in for Qt's image handler, which reads a plain file path straight from disk without
// asking the document.
class ImagePlaceholder : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;

  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override { return {16, 16}; }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat&) override {
    painter->save();
    painter->setPen(QPen(QColor(0, 0, 0, 64), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
  }
};

}  // namespace

InertTextDocument::InertTextDocument(QObject* parent) : QTextDocument(parent) {
  documentLayout()->registerHandler(QTextFormat::ImageObject, new ImagePlaceholder(this));
}

QVariant InertTextDocument::loadResource(int, const QUrl&) {
  return {};
}

}  // namespace orvane

#include "inert_text_document.moc"
