#include "common/errors.h"
#include "common/json.h"
#include "common/json_parse.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Json, KeepsInsertionOrder) {
  Json j{{"zeta", 1}, {"alpha", 2}};
  j["mid"] = QStringLiteral("text");
  EXPECT_EQ(toBytes(j), QByteArray(R"({"zeta":1,"alpha":2,"mid":"text"})"));
}

TEST(Json, ParseJsonObjectRefusesOtherShapes) {
  EXPECT_EQ(parseJsonObject(R"({"a":1})")["a"], 1);
  for (const char* bad : {"[1,2]", "\"text\"", "{\"a\":", "<html>", ""})
    EXPECT_THROW(parseJsonObject(bad), FormatError) << bad;
}

QByteArray nested(int depth, const QByteArray& open, const QByteArray& inner, const QByteArray& close) {
  return open.repeated(depth) + inner + close.repeated(depth);
}

TEST(Json, NestingIsBoundedBeforeParsing) {
  const QString tooDeep = QStringLiteral("FormatException: JSON is nested too deeply (more than 128 levels)");
  const QByteArray brackets(1 << 20, '[');
  const QByteArray bracketText = '"' + QByteArray(4096, '[') + '"';
  struct Row {
    const char* name;
    QByteArray body;
    std::optional<QString> error;  // nothing: accepted
  };
  const Row rows[] = {
      {"1 MiB of [", brackets, tooDeep},
      {"closed arrays past the limit", nested(129, "[", "1", "]"), tooDeep},
      {"objects past the limit", nested(100000, R"({"a":)", "1", "}"), tooDeep},
      {"arrays at the limit", nested(128, "[", "1", "]"), std::nullopt},
      {"objects at the limit", nested(128, R"({"a":)", "1", "}"), std::nullopt},
      {"brackets inside a text", "{\"t\":" + bracketText + "}", std::nullopt},
      {"a text ending in a backslash", R"(["a\\",)" + nested(200, "[", "1", "]") + "]", tooDeep},
      {"an escaped quote does not end the text", "{\"t\":\"\\\"" + QByteArray(200, '{') + "\"}", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      const Json value = parseJson(row.body);
      EXPECT_FALSE(row.error.has_value()) << "accepted";
      EXPECT_FALSE(value.is_discarded());
    } catch (const FormatError& e) {
      EXPECT_EQ(std::optional<QString>(errorText(e)), row.error);
    }
  }
}

TEST(Json, MemberReaders) {
  const Json j = Json::parse(R"({"n":3,"f":1.5,"s":"x","l":[1],"nul":null})");
  EXPECT_EQ(intMember(j, "n", 0), 3);
  EXPECT_EQ(intMember(j, "missing", 7), 7);
  EXPECT_EQ(intMember(j, "nul", 7), 7);
  EXPECT_THROW(intMember(j, "f", 0), FormatError);
  EXPECT_THROW(intMember(j, "s", 0), FormatError);
  EXPECT_EQ(listMember(j, "missing"), Json::array());
  EXPECT_THROW(listMember(j, "s"), FormatError);
  EXPECT_EQ(textMember(j, "s"), QStringLiteral("x"));
  EXPECT_FALSE(textMember(j, "n").has_value());
  EXPECT_EQ(toStringList(Json::parse(R"(["a","b"])"), "ids"), (QStringList{"a", "b"}));
  EXPECT_THROW(toStringList(Json::parse(R"(["a",1])"), "ids"), FormatError);
}

}  // namespace
}  // namespace orvane
