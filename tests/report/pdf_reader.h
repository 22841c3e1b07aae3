#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orvane::test {

// One line fragment as poppler sees it: its page, its position in points, its text, and
// the parts of it set in bold and in regular type.
struct PdfWord {
  int page = 0;
  double top = 0;
  double left = 0;
  QString text;
  QString boldText;
  QString regularText;
};

// A PDF read back with poppler's command-line tools (pdftotext, pdftohtml, pdfinfo).
class PdfReader {
 public:
  explicit PdfReader(const QByteArray& pdf);

  int pageCount() const { return m_pages; }
  // The text of one page (1-based) laid out as on the page.
  QString pageText(int page) const;
  // Every text fragment with its position and weight.
  const QList<PdfWord>& words() const { return m_words; }
  QList<PdfWord> wordsContaining(const QString& text) const;
  // Whether `text` appears within a bold part, or within a regular part, of some fragment.
  bool inBold(const QString& text) const;
  bool inRegular(const QString& text) const;
  // Metadata and page size lines of pdfinfo.
  QString info() const { return m_info; }

 private:
  QTemporaryDir m_dir;
  QString m_path;
  int m_pages = 0;
  QStringList m_pageTexts;
  QList<PdfWord> m_words;
  QString m_info;
};

}  // namespace orvane::test
