#include "report/report_blocks.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Kind = ReportBlock::Kind;

QList<Kind> kinds(const QList<ReportBlock>& blocks) {
  QList<Kind> out;
  for (const ReportBlock& b : blocks) out.append(b.kind);
  return out;
}

TEST(BuildRichText, DoubleAsteriskSpansAreBold) {
  const struct {
    const char* line;
    QList<TextSpan> spans;
  } cases[] = {
      {"**Session:** abc-1", {{"Session:", true}, {" abc-1", false}}},
      {"Status **FAILED** on **2** nodes.",
       {{"Status ", false}, {"FAILED", true}, {" on ", false}, {"2", true}, {" nodes.", false}}},
      {"*Report generated locally.*", {{"*Report generated locally.*", false}}},
      {"a ** b", {{"a ** b", false}}},
      {"****", {{"****", false}}},
      {"**x**", {{"x", true}}},
      {"", {{"", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(buildRichText(QString::fromUtf8(c.line)), c.spans) << c.line;
}

TEST(ReportBlocks, EachLineKind) {
  const QList<ReportBlock> blocks =
      parseReportBlocks(QStringLiteral("# GPU Cluster Performance & Validation Report\n"
                                       "\n"
                                       "**Session:** s-1\n"
                                       "## Executive Summary\n"
                                       "### 4.1 Compute\n"
                                       "- **TDP:** 700.0 W\n"
                                       "* star bullet\n"
                                       "  - indented is a paragraph\n"
                                       "12. **Twelfth** step\n"
                                       "3.no space is a paragraph\n"
                                       "  ---  \n"
                                       "```\n"
                                       "inside a fence\n"
                                       "```bash\n"
                                       "   \n"
                                       "#no space\n"));
  ASSERT_EQ(kinds(blocks),
            QList<Kind>({Kind::paragraph, Kind::heading2, Kind::heading3, Kind::bullet, Kind::bullet, Kind::paragraph,
                         Kind::numbered, Kind::paragraph, Kind::rule, Kind::paragraph, Kind::paragraph}));
  EXPECT_EQ(blocks[0].spans, QList<TextSpan>({{"Session:", true}, {" s-1", false}}));
  EXPECT_EQ(blocks[1].text, QStringLiteral("Executive Summary"));
  EXPECT_EQ(blocks[2].text, QStringLiteral("4.1 Compute"));
  EXPECT_EQ(blocks[3].text, QStringLiteral("TDP: 700.0 W"));
  EXPECT_EQ(blocks[4].text, QStringLiteral("star bullet"));
  EXPECT_EQ(blocks[6].marker, QStringLiteral("12. "));
  EXPECT_EQ(blocks[6].text, QStringLiteral("Twelfth step"));
  EXPECT_EQ(blocks[9].spans, QList<TextSpan>({{"inside a fence", false}}));
  EXPECT_EQ(blocks[10].spans, QList<TextSpan>({{"#no space", false}}));
}

TEST(ReportBlocks, TablesWithAndWithoutHeaderRows) {
  const QList<ReportBlock> blocks =
      parseReportBlocks(QStringLiteral("| Metric | **Value** |\r\n"
                                       "|--------|-------|\r\n"
                                       "| FP16 | 1.0 |\r\n"
                                       "|-:|\r\n"
                                       "| TDP | 2.0 |\r\n"
                                       "\r\n"
                                       "| a | b |\r\n"
                                       "| c | d |\r\n"
                                       "| e | f |\n"
                                       "|--|--|\n"
                                       "| g | h |\n"));
  ASSERT_EQ(kinds(blocks), QList<Kind>({Kind::table, Kind::table}));
  EXPECT_TRUE(blocks[0].headerRow);
  EXPECT_EQ(blocks[0].columns, 2);
  EXPECT_EQ(blocks[0].rows, QList<QStringList>({{"Metric", "Value"}, {"FP16", "1.0"}, {"TDP", "2.0"}}));
  // Two tables with no line between them are one; a separator further down does not make a
  // header of the first row.
  EXPECT_FALSE(blocks[1].headerRow);
  EXPECT_EQ(blocks[1].rows, QList<QStringList>({{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}));
}

TEST(ReportBlocks, RaggedRowsKeepEveryCell) {
  const QList<ReportBlock> blocks =
      parseReportBlocks(QStringLiteral("| Issue | Affected IPs | Severity |\n"
                                       "|-------|---------------|----------|\n"
                                       "| NCCL | timeout | 10.0.0.1 | High |\n"
                                       "| short |\n"
                                       "| | | |\n"
                                       "paragraph closes the table\n"
                                       "| | |\n"
                                       "| x | y |\n"));
  ASSERT_EQ(kinds(blocks), QList<Kind>({Kind::table, Kind::paragraph, Kind::table}));
  EXPECT_EQ(blocks[0].rows, QList<QStringList>({{"Issue", "Affected IPs", "Severity"},
                                                {"NCCL", "timeout", "10.0.0.1 | High"},
                                                {"short", "", ""},
                                                {"", "", ""}}));
  // A first row without cells takes its width from the widest row.
  EXPECT_EQ(blocks[2].columns, 2);
  EXPECT_EQ(blocks[2].rows, QList<QStringList>({{"", ""}, {"x", "y"}}));
  EXPECT_TRUE(parseReportBlocks(QStringLiteral("| |\n|  |\n")).isEmpty());
}

}  // namespace
}  // namespace orvane
