#include "support/qt_printers.h"
#include "workflow/wizard/ip_list_parser.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct ParseCase {
  const char* what;
  QByteArray file;
  QStringList valid;
  QStringList invalid;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class ParseIpFile : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIpFile, SplitsValidHostsFromInvalidTokens) {
  const ParseCase& c = GetParam();
  const IpListParse parse = parseIpFile(c.file);
  EXPECT_EQ(parse.validHosts, c.valid);
  EXPECT_EQ(parse.invalidTokens, c.invalid);
}

const QString kReplacement = QString(QChar(0xFFFD));

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseIpFile,
    ::testing::Values(
        ParseCase{"one host per line", "10.0.0.1\n10.0.0.2\n", {"10.0.0.1", "10.0.0.2"}, {}},
        ParseCase{"CRLF, blank lines and padding", "  10.0.0.1  \r\n\r\n\t\n10.0.0.2\r\n", {"10.0.0.1", "10.0.0.2"}, {}},
        ParseCase{"byte-order mark before the first host", "\xEF\xBB\xBF" "10.0.0.1\n", {"10.0.0.1"}, {}},
        ParseCase{"comment lines and trailing comments", "# rack 1\n  # spare\n10.0.0.1 # head node\n#10.0.0.9\n",
                  {"10.0.0.1"}, {}},
        ParseCase{"first CSV column only", "host,gpus\n10.0.0.1, 8, a100\n node-b ,4\n,10.0.0.7\n",
                  {"host", "10.0.0.1", "node-b"}, {}},
        ParseCase{"quotes around a host", "\"10.0.0.3\"\n'node-b'\n\"'node-c'\"\n\"\"\n", {"10.0.0.3", "node-b", "node-c"}, {}},
        ParseCase{"an octet above 255 is still a host name", "256.1.1.1\n", {"256.1.1.1"}, {}},
        ParseCase{"host name rules", "a\nnode-01.cluster.local\n-bad\nbad-\nunder_score\nnode 1\n",
                  {"a", "node-01.cluster.local"}, {"-bad", "bad-", "under_score", "node 1"}},
        ParseCase{"duplicates and letter case are kept", "Node-A\nnode-a\nNode-A\n", {"Node-A", "node-a", "Node-A"}, {}},
        ParseCase{"empty file", "", {}, {}},
        ParseCase{"only comments and blank lines", "# nothing yet\n\n   \n# still nothing\n", {}, {}},
        ParseCase{"malformed UTF-8 is replaced, not rejected", "\xFF" "10.0.0.1\n10.0.0.2\n",
                  {"10.0.0.2"}, {kReplacement + "10.0.0.1"}},
        ParseCase{"a lone carriage return stays inside the line", "10.0.0.1\r10.0.0.2\n", {}, {"10.0.0.1\r10.0.0.2"}}));

TEST(IsValidIp, AcceptsDottedQuadsUpTo255WithLeadingZeros) {
  const struct {
    const char* text;
    bool valid;
  } table[] = {{"0.0.0.0", true},     {"255.255.255.255", true}, {"001.002.003.004", true}, {"256.0.0.1", false},
               {"1.2.3", false},      {"1.2.3.4.5", false},      {"1.2.3.x", false},        {"1234.1.1.1", false},
               {" 1.2.3.4", false},   {"1.2.3.4\n", false}};
  for (const auto& row : table) EXPECT_EQ(isValidIp(QString::fromUtf8(row.text)), row.valid) << row.text;
  EXPECT_FALSE(isValidHost(QStringLiteral("node-1\n")));
}

TEST(NormalizeHostToken, DropsMarksWhiteSpaceAndSurroundingQuotes) {
  EXPECT_EQ(normalizeHostToken(QStringLiteral("\uFEFF 'node-1' \uFEFF")), QStringLiteral("node-1"));
  EXPECT_EQ(normalizeHostToken(QStringLiteral("\"\"'10.0.0.1'\"")), QStringLiteral("10.0.0.1"));
  EXPECT_EQ(normalizeHostToken(QStringLiteral("no'de")), QStringLiteral("no'de"));
  EXPECT_EQ(normalizeHostToken(QStringLiteral("''")), QString());
}

}  // namespace
}  // namespace orvane
