#pragma once

#include <QTextDocument>

namespace orvane {

// A text document that never loads what it names. A report may come from the cloud: an image
// or link inside it must not make the application read a local file or fetch a URL. Images
// show as an empty frame; every other resource resolves to nothing.
class InertTextDocument : public QTextDocument {
  Q_OBJECT

 public:
  explicit InertTextDocument(QObject* parent = nullptr);

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
};

}  // namespace orvane
