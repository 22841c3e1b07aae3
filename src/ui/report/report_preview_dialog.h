#pragma once

#include <QDialog>
#include <QString>

class QTextEdit;
class QTextDocument;

namespace orvane {

// The report preview: a white rounded modal with the title row, the Markdown rendered as
// formatted text in a scroll area, and "Close" / "Download PDF". Download closes the dialog
// first and then asks for the PDF with the same text; it does not wait for the export.
class ReportPreviewDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 720;
  static constexpr int kMaxHeight = 600;
  static constexpr int kRadius = 12;

  explicit ReportPreviewDialog(QString markdown, QWidget* parent = nullptr);

  const QString& markdown() const { return m_markdown; }
  QTextDocument* document() const;

  // Opens a preview over `parent` that deletes itself when closed.
  static ReportPreviewDialog* openOver(QWidget* parent, const QString& markdown);

 Q_SIGNALS:
  void downloadRequested(const QString& markdown);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void requestDownload();

  QString m_markdown;
  QTextEdit* m_view;
};

}  // namespace orvane
