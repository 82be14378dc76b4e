/*
 * Checks the canonical form of a JSON tree, in which object members are ordered by key and a
 * repeated key keeps its last value, and the check that a tree holds only numbers JSON can
 * express. Texts are parsed, canonicalized in place and written in document order, because the
 * sorted order of the writer would hide a tree left unsorted.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/json/canonical.hpp"
#include "support/json/parse.hpp"
#include "support/json/printers.hpp"
#include "support/json/write.hpp"

namespace {

namespace json = korvel::support::json;

TEST(JsonCanonical, SortsMembersAndKeepsTheLastOfRepeatedKeysAtEveryLevel) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const Case cases[] = {
      {"[]", "[]"},
      {R"({"b":1,"a":2,"a":3})", R"({"a":3,"b":1})"},
      {R"({"a":1,"a":{"z":1,"y":2},"a":null})", R"({"a":null})"},
      {R"([{"y":[{"d":1,"c":2,"d":3}],"x":0}])", R"([{"x":0,"y":[{"c":2,"d":3}]}])"},
      {R"({"B":1,"a":2,"\u00e9":3,"":4})", "{\"\":4,\"B\":1,\"a\":2,\"\xC3\xA9\":3}"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    // Asked before the tree is changed: only a text that already equals its canonical form may
    // count as canonical. Of these cases that is "[]" alone.
    EXPECT_EQ(json::is_canonical(*value), std::string(c.text) == c.canonical) << c.text;
    json::canonicalize(*value);
    EXPECT_TRUE(json::is_canonical(*value)) << c.text;
    EXPECT_EQ(json::to_text(*value, {.member_order = json::MemberOrder::document}), c.canonical) << c.text;
  }
}

// Small objects and large ones are ordered by different means: both must keep the last of a
// repeated key and give the same order.
TEST(JsonCanonical, OrdersLargeObjectsAsSmallOnes) {
  // The repeated key adds a member, so the parsed objects hold 32, 33, 34, 41 and 201 members.
  for (const int count : {31, 32, 33, 40, 200}) {
    std::string text = "{";
    // Starting at 1000 gives all keys four digits, up to k1199, so byte order and numeric order
    // agree. The members run downwards, the reverse of the result, and the last comma leads into
    // the member added next.
    for (int i = count - 1; i >= 0; --i) text += "\"k" + std::to_string(1000 + i) + "\":" + std::to_string(i) + ",";
    // Repeats the key written just before with the value 0, so the result must show "last" in its
    // place.
    text += "\"k1000\":\"last\"}";
    std::string canonical = "{\"k1000\":\"last\"";
    // Starts at 1 because k1000 is already written above.
    for (int i = 1; i < count; ++i) canonical += ",\"k" + std::to_string(1000 + i) + "\":" + std::to_string(i);
    canonical += "}";
    auto value = json::parse(text);
    ASSERT_TRUE(value) << count;
    json::canonicalize(*value);
    EXPECT_TRUE(json::is_canonical(*value)) << count;
    EXPECT_EQ(json::to_text(*value, {.member_order = json::MemberOrder::document}), canonical) << count;
  }
}

TEST(JsonCanonical, KeepsPositionsWithTheirValues) {
  auto value = json::parse(R"({"b":1,"a":22})");
  ASSERT_TRUE(value);
  json::canonicalize(*value);
  // The 22 starts in column 12 of the text. Moving "a" to the front must carry that position along
  // instead of leaving the one that belonged to "b".
  EXPECT_EQ(value->object()[0].value.position(), (json::Position{1, 12}));
}

TEST(JsonWritable, RefusesNonFiniteNumbersAtAnyDepth) {
  using json::Value;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(json::writable(Value(1.5)));
  EXPECT_TRUE(json::writable(*json::parse(R"({"a":[1,-2,3.5e300,null]})")));
  EXPECT_FALSE(json::writable(Value(nan)));
  // The infinity sits two arrays deep behind a valid number, so looking at the first element or
  // the top level only would miss it.
  EXPECT_FALSE(json::writable(Value(Value::Array{Value(1), Value(Value::Array{Value(-std::numeric_limits<double>::infinity())})})));
  EXPECT_FALSE(json::writable(Value(Value::Object{{"k", Value(nan), {}}})));
}

}  // namespace
