#include "report/report_pdf.h"
#include "pdf_reader.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cmath>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::PdfReader;
using test::PdfWord;

const QDate kDay(2024, 3, 7);
const QString kTitle = QStringLiteral("Helvo - GPU Cluster Validation Report");

// A local report as the application writes it, with two issues.
const char* kReport =
    "# GPU Cluster Performance & Validation Report\n"
    "\n"
    "**Session:** sess-42\n"
    "**Report Generated:** 2024-03-07\n"
    "\n"
    "---\n"
    "\n"
    "## Executive Summary\n"
    "\n"
    "Overall validation status: **FAILED**.\n"
    "\n"
    "| Metric | Value | Unit | Status |\n"
    "|--------|-------|------|--------|\n"
    "| FP16 Compute | 989.5 | TFLOPS | FAILED |\n"
    "| TDP | 700.0 | W | FAILED |\n"
    "\n"
    "## 4. Performance Metrics\n"
    "\n"
    "### 4.1 Compute\n"
    "\n"
    "- **FP16 TFLOPS:** 989.5 TFLOPS\n"
    "- **TDP:** 700.0 W\n"
    "\n"
    "1. Replace the fan tray\n"
    "| plain | table |\n"
    "| no | header |\n"
    "\n"
    "This cluster is **NOT CERTIFIED**. Please resolve the issues listed above and re-run validation.\n"
    "*Report generated locally.*\n";

QString issueTable(int rows) {
  QString text = QStringLiteral(
      "# Title\n\n## 5. Issues & Recommendations\n\n| Issue | Affected IPs | Severity |\n"
      "|-------|---------------|----------|\n");
  for (int i = 1; i <= rows; ++i)
    text += QStringLiteral("| issue-%1 stress.gemm failed on gpu-node-%2 | 10.0.%3.%4 | High |\n")
                .arg(i, 4, 10, QLatin1Char('0'))
                .arg(i % 64, 2, 10, QLatin1Char('0'))
                .arg(i / 250)
                .arg(i % 250);
  return text + QStringLiteral("\nAfter the table.\n");
}

class LocalReportPdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pdf = new PdfReader(renderReportPdf(QString::fromUtf8(kReport), QStringLiteral("sess-42"), kDay));
  }
  static void TearDownTestSuite() { delete pdf; }
  static PdfReader* pdf;
};
PdfReader* LocalReportPdf::pdf = nullptr;

TEST_F(LocalReportPdf, CoverPageCarriesTitleSessionAndDate) {
  EXPECT_TRUE(pdf->info().contains(QStringLiteral("A4"))) << pdf->info().toStdString();
  ASSERT_EQ(pdf->pageCount(), 2);
  const QString cover = pdf->pageText(1).simplified();
  for (const char* text : {"GPU Cluster", "Performance & Validation", "Session: sess-42",
                           "Report Generated: 2024-03-07", "CONFIDENTIAL", "Prepared by Helvo", "Helvo Inc."})
    EXPECT_TRUE(cover.contains(QString::fromUtf8(text))) << text << " not in: " << cover.toStdString();
  // The running header and footer start on the first content page.
  EXPECT_FALSE(cover.contains(kTitle));
  EXPECT_FALSE(cover.contains(QStringLiteral("Page ")));
  EXPECT_TRUE(pdf->inBold(QStringLiteral("CONFIDENTIAL")));
}

TEST_F(LocalReportPdf, ContentPageHasRunningHeaderFooterAndPageTwo) {
  const QString page = pdf->pageText(2);
  EXPECT_EQ(page.count(kTitle), 2) << page.toStdString();
  EXPECT_TRUE(page.contains(QStringLiteral("Page 2")));
  EXPECT_TRUE(page.contains(QStringLiteral("2024-03-07")));
  // Header above everything, footer below everything.
  const QList<PdfWord> titles = pdf->wordsContaining(kTitle);
  ASSERT_EQ(titles.size(), 2);
  const double header = titles[0].top, footer = titles[1].top;
  EXPECT_NEAR(pdf->wordsContaining(QStringLiteral("Page 2")).value(0).top, footer, 1);
  const QList<PdfWord> dates = pdf->wordsContaining(QStringLiteral("2024-03-07"));
  EXPECT_TRUE(std::any_of(dates.begin(), dates.end(),
                          [&](const PdfWord& w) { return w.page == 2 && std::abs(w.top - header) < 1; }));
  int body = 0;
  for (const PdfWord& w : pdf->words()) {
    if (w.page != 2 || std::abs(w.top - header) < 1 || std::abs(w.top - footer) < 1) continue;
    ++body;
    EXPECT_GT(w.top, header) << w.text.toStdString();
    EXPECT_LT(w.top, footer) << w.text.toStdString();
  }
  EXPECT_GT(body, 10);
  EXPECT_EQ(titles[0].boldText.trimmed(), kTitle);
  EXPECT_EQ(titles[1].regularText.trimmed(), kTitle);
}

TEST_F(LocalReportPdf, MarkdownBecomesFormattedText) {
  const QString page = pdf->pageText(2);
  // The "# " title is on the cover only; the running title is another text.
  EXPECT_FALSE(page.contains(QStringLiteral("GPU Cluster Performance")));
  EXPECT_FALSE(page.contains(QStringLiteral("**")));
  EXPECT_FALSE(page.contains(QStringLiteral("|")));
  EXPECT_FALSE(page.contains(QStringLiteral("---")));

  // "**Session:**" is a bold label in a paragraph.
  EXPECT_TRUE(pdf->inBold(QStringLiteral("Session:")));
  EXPECT_TRUE(pdf->inRegular(QStringLiteral("sess-42")));
  EXPECT_FALSE(pdf->inBold(QStringLiteral("sess-42")));
  // Bullets lose their bold: the label is regular after a bold "- ".
  const QList<PdfWord> tdp = pdf->wordsContaining(QStringLiteral("TDP: 700.0 W"));
  ASSERT_EQ(tdp.size(), 1);
  EXPECT_EQ(tdp[0].boldText.trimmed(), QStringLiteral("-"));
  EXPECT_EQ(tdp[0].regularText.trimmed(), QStringLiteral("TDP: 700.0 W"));
  EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral(R"(-\s+TDP: 700\.0 W)")))) << page.toStdString();
  EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral(R"(1\.\s+Replace the fan tray)"))));
  EXPECT_TRUE(pdf->inBold(QStringLiteral("Executive Summary")));
  EXPECT_TRUE(page.contains(QStringLiteral("*Report generated locally.*")));
}

TEST_F(LocalReportPdf, TableCellsWithABoldHeaderRowOnlyWhenMarked) {
  const QString page = pdf->pageText(2);
  EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral(R"(FP16 Compute\s+989\.5\s+TFLOPS\s+FAILED)"))))
      << page.toStdString();
  for (const char* header : {"Metric", "Value", "Unit", "Status"})
    EXPECT_TRUE(pdf->inBold(QString::fromUtf8(header))) << header;
  // Body cells are regular, and so is a table without a separator line: it has no header row.
  for (const char* cell : {"989.5", "plain", "table", "no", "header"}) {
    QList<PdfWord> words;
    for (const PdfWord& w : pdf->words())
      if (w.text.trimmed() == QString::fromUtf8(cell)) words.append(w);
    ASSERT_EQ(words.size(), 1) << cell;
    EXPECT_TRUE(words[0].boldText.isEmpty()) << cell;
  }
}

TEST(ReportPdf, ALongTableRunsOnOverPagesWithItsHeader) {
  const PdfReader pdf(renderReportPdf(issueTable(120), QStringLiteral("s"), kDay));
  ASSERT_GE(pdf.pageCount(), 4);
  QString all;
  for (int page = 2; page <= pdf.pageCount(); ++page) {
    const QString text = pdf.pageText(page);
    EXPECT_TRUE(text.contains(QStringLiteral("Page %1").arg(page))) << page;
    EXPECT_EQ(text.count(kTitle), 2) << page;
    // The header row is repeated on every page the table reaches.
    if (text.contains(QStringLiteral("issue-"))) {
      EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(R"(Issue\s+Affected IPs\s+Severity)")))) << page;
    }
    all += text;
  }
  // Every row once, in order.
  qsizetype from = 0;
  for (int i = 1; i <= 120; ++i) {
    const QString id = QStringLiteral("issue-%1 ").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(all.count(id), 1) << i;
    const qsizetype at = all.indexOf(id, from);
    EXPECT_GT(at, from - 1) << i;
    from = at;
  }
  EXPECT_TRUE(pdf.pageText(pdf.pageCount()).contains(QStringLiteral("After the table.")));
}

TEST(ReportPdf, ARowTallerThanAPageIsSplitBetweenPages) {
  QString words;
  for (int i = 0; i < 1500; ++i) words += QStringLiteral("w%1 ").arg(i);
  const QString markdown = QStringLiteral("| Issue | Nodes |\n|--|--|\n| %1| n1 |\n| next | n2 |\n").arg(words);
  const PdfReader pdf(renderReportPdf(markdown, QStringLiteral("s"), kDay));
  ASSERT_GE(pdf.pageCount(), 3);
  QString all;
  for (int page = 2; page <= pdf.pageCount(); ++page) all += pdf.pageText(page);
  for (int i = 0; i < 1500; i += 7)
    EXPECT_TRUE(all.contains(QStringLiteral("w%1 ").arg(i)) || all.contains(QStringLiteral("w%1\n").arg(i))) << i;
  EXPECT_TRUE(all.contains(QStringLiteral("next")));
}

TEST(ReportPdf, AThousandIssueRows) {
  QElapsedTimer timer;
  timer.start();
  const QByteArray bytes = renderReportPdf(issueTable(1000), QStringLiteral("s"), kDay);
  const qint64 ms = timer.elapsed();
  const PdfReader pdf(bytes);
  QString all;
  for (int page = 1; page <= pdf.pageCount(); ++page) {
    if (page > 1) EXPECT_TRUE(pdf.pageText(page).contains(QStringLiteral("Page %1").arg(page)));
    all += pdf.pageText(page);
  }
  for (int i = 1; i <= 1000; ++i)
    ASSERT_EQ(all.count(QStringLiteral("issue-%1 ").arg(i, 4, 10, QLatin1Char('0'))), 1) << i;
  EXPECT_GT(pdf.pageCount(), 20);
  std::printf("1,000 rows: %d pages, %lld bytes, %lld ms\n", pdf.pageCount(), qint64(bytes.size()), ms);
}

TEST(ReportPdf, EmptyAndOddInputStillMakeADocument) {
  for (const QString& markdown : {QString(), QStringLiteral("\n\n\n"), QStringLiteral("# Only a title\n"),
                                  QStringLiteral("```\n|--|\n**\n"), QString(20000, u'x')}) {
    const PdfReader pdf(renderReportPdf(markdown, QStringLiteral("s"), kDay));
    EXPECT_GE(pdf.pageCount(), 2) << markdown.left(20).toStdString();
    EXPECT_TRUE(pdf.pageText(2).contains(QStringLiteral("Page 2")));
  }
}

}  // namespace
}  // namespace orvane
