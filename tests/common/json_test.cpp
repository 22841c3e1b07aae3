#include "common/errors.h"
#include "common/json.h"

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
