#include "ui/report/report_preview_dialog.h"

#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/inert_text_document.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextTable>
#include <QVBoxLayout>

#include <optional>

namespace orvane {

namespace {

constexpr int kContentPadding = 16;
const QColor kDivider(0, 0, 0, 26);
const QColor kTitleColor = QColor::fromRgba(0xFF1A1A1A);

// A button of the preview: a bare icon, a text button, or a filled black pill with an icon.
class PreviewButton : public QAbstractButton {
 public:
  enum class Style { icon, text, filled };

  PreviewButton(Style style, QString label, std::optional<Icon> icon, QWidget* parent)
      : QAbstractButton(parent), m_style(style), m_icon(icon) {
    setText(std::move(label));
    setFont(sansFont(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);  // the text button shades under the pointer
    setFixedSize(sizeHint());
  }

  QSize sizeHint() const override {
    if (m_style == Style::icon) return {32, 32};
    const int iconWidth = m_icon ? kIconSize + kGap : 0;
    return {fontMetrics().horizontalAdvance(text()) + iconWidth + 32, 40};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (m_style == Style::icon) {
      paintIcon(p, *m_icon, box.adjusted(6, 6, -6, -6), kTitleColor);
      return;
    }
    const QColor content = m_style == Style::filled ? QColor(Qt::white) : kTitleColor;
    if (m_style == Style::filled) {
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 13));
      p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    const int textWidth = fontMetrics().horizontalAdvance(text());
    qreal x = (width() - textWidth - (m_icon ? kIconSize + kGap : 0)) / 2.0;
    if (m_icon) {
      paintIcon(p, *m_icon, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), content);
      x += kIconSize + kGap;
    }
    p.setPen(content);
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  static constexpr int kIconSize = 18;
  static constexpr int kGap = 8;
  Style m_style;
  std::optional<Icon> m_icon;
};

// Spacing and table borders for Markdown as Qt imports it: headings sit tight on the text
// before them, and tables come with double borders.
void styleReport(QTextDocument& document) {
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    const int level = format.headingLevel();
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
      format.setTopMargin(4);
      format.setBottomMargin(8);
    } else if (level > 0) {
      format.setTopMargin(level == 1 ? 0 : level == 2 ? 16 : 10);
      format.setBottomMargin(6);
    } else if (!block.textList()) {
      format.setBottomMargin(6);
    }
    cursor.setPosition(block.position());
    // Cells keep the table's own padding.
    if (cursor.currentTable()) continue;
    cursor.setBlockFormat(format);
  }
  for (QTextFrame* frame : document.rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (!table) continue;
    QTextTableFormat format = table->format();
    format.setBorderCollapse(true);
    format.setBorder(1);
    format.setBorderBrush(QColor(224, 224, 224));
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setCellSpacing(0);
    format.setCellPadding(6);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setBottomMargin(10);
    table->setFormat(format);
    for (int column = 0; column < table->columns(); ++column) {
      QTextTableCell cell = table->cellAt(0, column);
      QTextCharFormat header = cell.format();
      header.setBackground(QColor(245, 245, 245));
      cell.setFormat(header);
    }
  }
  cursor.endEditBlock();
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, kDivider);
  line->setPalette(palette);
  return line;
}

}  // namespace

ReportPreviewDialog::ReportPreviewDialog(QString markdown, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_markdown(std::move(markdown)) {
  setModal(true);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("Validation Report"));
  const QWidget* frame = parent ? parent->window() : nullptr;
  // Like any dialog, it keeps clear of the window's edges when the window is small.
  const int width = frame ? std::min(kMaxWidth, frame->width() - 80) : kMaxWidth;
  const int height = frame ? std::min(kMaxHeight, frame->height() - 48) : kMaxHeight;
  resize(std::max(width, 320), std::max(height, 240));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(20, 14, 12, 14);
  titleRow->setSpacing(10);
  titleRow->addWidget(new IconView(Icon::document, 24, kTitleColor, this));
  auto* title = new QLabel(QStringLiteral("Validation Report"), this);
  title->setFont(sansFont(18, QFont::Medium));
  QPalette titlePalette = title->palette();
  titlePalette.setColor(QPalette::WindowText, kTitleColor);
  title->setPalette(titlePalette);
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  auto* closeButton = new PreviewButton(PreviewButton::Style::icon, QString(), Icon::close, this);
  closeButton->setObjectName(QStringLiteral("closeCross"));
  closeButton->setToolTip(QStringLiteral("Close"));
  connect(closeButton, &QAbstractButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(closeButton);
  layout->addLayout(titleRow);
  layout->addWidget(divider(this));

  auto* document = new InertTextDocument(this);
  document->setDefaultFont(sansFont(14));
  document->setDocumentMargin(kContentPadding);
  // Raw HTML in a report stays text: only Markdown formatting is rendered.
  document->setMarkdown(m_markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                    QTextDocument::MarkdownNoHTML));
  styleReport(*document);
  m_view = new QTextEdit(this);
  m_view->setDocument(document);
  m_view->setReadOnly(true);
  m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_view->setFrameShape(QFrame::NoFrame);
  m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_view->viewport()->setAutoFillBackground(false);
  m_view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  // Text in the title's colour; Qt draws horizontal rules in the window-text colour.
  QPalette palette = m_view->palette();
  palette.setColor(QPalette::Text, kTitleColor);
  palette.setColor(QPalette::WindowText, QColor(189, 189, 189));
  m_view->setPalette(palette);
  layout->addWidget(m_view, 1);
  layout->addWidget(divider(this));

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(16, 12, 16, 12);
  buttonRow->setSpacing(8);
  buttonRow->addStretch(1);
  auto* close = new PreviewButton(PreviewButton::Style::text, QStringLiteral("Close"), std::nullopt, this);
  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
  buttonRow->addWidget(close);
  auto* download = new PreviewButton(PreviewButton::Style::filled, QStringLiteral("Download PDF"), Icon::pdf, this);
  connect(download, &QAbstractButton::clicked, this, &ReportPreviewDialog::requestDownload);
  buttonRow->addWidget(download);
  layout->addLayout(buttonRow);
}

QTextDocument* ReportPreviewDialog::document() const {
  return m_view->document();
}

ReportPreviewDialog* ReportPreviewDialog::openOver(QWidget* parent, const QString& markdown) {
  auto* dialog = new ReportPreviewDialog(markdown, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

void ReportPreviewDialog::requestDownload() {
  const QString markdown = m_markdown;
  accept();
  Q_EMIT downloadRequested(markdown);
}

void ReportPreviewDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace orvane
