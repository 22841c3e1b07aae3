#include "pdf_reader.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvane::test {

namespace {

QByteArray run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return {};
  }
  return process.readAllStandardOutput();
}

}  // namespace

PdfReader::PdfReader(const QByteArray& pdf) : m_path(m_dir.filePath(QStringLiteral("report.pdf"))) {
  QFile file(m_path);
  if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
    ADD_FAILURE() << "cannot write " << m_path.toStdString();
  file.close();

  m_info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {m_path}));
  const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral(R"(Pages:\s+(\d+))")).match(m_info);
  m_pages = pages.hasMatch() ? pages.captured(1).toInt() : 0;

  // Pages are separated by form feeds.
  const QString text =
      QString::fromUtf8(run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), m_path, QStringLiteral("-")}));
  m_pageTexts = text.split(u'\f');

  // pdftohtml -xml gives each fragment's page, position and font; bold fragments come in <b>.
  // -zoom 1 keeps positions in points.
  QXmlStreamReader xml(
      run(QStringLiteral("pdftohtml"), {QStringLiteral("-xml"), QStringLiteral("-stdout"), QStringLiteral("-i"),
                                        QStringLiteral("-q"), QStringLiteral("-zoom"), QStringLiteral("1"), m_path}));
  int page = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("page")) page = xml.attributes().value(QLatin1String("number")).toInt();
    if (xml.name() != QLatin1String("text")) continue;
    PdfWord word;
    word.page = page;
    word.top = xml.attributes().value(QLatin1String("top")).toDouble();
    word.left = xml.attributes().value(QLatin1String("left")).toDouble();
    // The fragment's text; bold parts come inside <b>.
    int boldDepth = 0;
    while (!(xml.isEndElement() && xml.name() == QLatin1String("text")) && !xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == QLatin1String("b")) ++boldDepth;
      if (xml.isEndElement() && xml.name() == QLatin1String("b")) --boldDepth;
      if (xml.isCharacters()) {
        word.text += xml.text();
        (boldDepth > 0 ? word.boldText : word.regularText) += xml.text();
      }
    }
    m_words.append(word);
  }
  if (xml.hasError()) ADD_FAILURE() << "pdftohtml output: " << xml.errorString().toStdString();
}

QString PdfReader::pageText(int page) const {
  return page >= 1 && page <= m_pageTexts.size() ? m_pageTexts[page - 1] : QString();
}

QList<PdfWord> PdfReader::wordsContaining(const QString& text) const {
  QList<PdfWord> found;
  for (const PdfWord& word : m_words)
    if (word.text.contains(text)) found.append(word);
  return found;
}

bool PdfReader::inBold(const QString& text) const {
  return std::any_of(m_words.begin(), m_words.end(), [&](const PdfWord& w) { return w.boldText.contains(text); });
}

bool PdfReader::inRegular(const QString& text) const {
  return std::any_of(m_words.begin(), m_words.end(), [&](const PdfWord& w) { return w.regularText.contains(text); });
}

}  // namespace orvane::test
