/*
 * Pins the exact wording of the errors that reading a JSON value as a given type can produce. The
 * first tests cover the building blocks, the name of the value found and the list of allowed
 * names, and then the complete messages that contain them. The later tests provoke the same
 * wording through the typed reads of parsed values, where the error also carries the position of
 * the value concerned.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/json/messages.hpp"
#include "support/json/parse.hpp"
#include "support/json/printers.hpp"

namespace {

namespace json = korvel::support::json;
using json::parse;
using json::Position;

TEST(JsonMessages, NameTheValueFound) {
  struct Case {
    const char* text;
    const char* named;
  };
  // Scalars are named with their kind and their text, arrays and objects by kind alone. A floating
  // number stays recognizable as one: 12.0 keeps its ".0". Strings are shown escaped, so a line
  // break inside one does not break the message.
  const Case cases[] = {
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"12", "integer `12`"},
      {"-3", "integer `-3`"},
      {"1.5", "floating point `1.5`"},
      {"12.0", "floating point `12.0`"},
      {"1e21", "floating point `1e21`"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"null", "null"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::unexpected(*parse(c.text)), c.named) << c.text;
  }
}

TEST(JsonMessages, ListAllowedNames) {
  // The form depends on the count: one name stands bare, two are joined by "or", and from three on
  // the list begins with "one of".
  EXPECT_EQ(json::one_of({"a"}), "`a`");
  EXPECT_EQ(json::one_of({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(json::one_of({"a", "b", "c"}), "one of `a`, `b`, `c`");
  EXPECT_EQ(json::unknown_variant("x", {"press", "release", "hold", "repeat", "setBoardId", "goBack", "clientRegister"}),
            "unknown variant `x`, expected one of `press`, `release`, `hold`, `repeat`, `setBoardId`, `goBack`, "
            "`clientRegister`");
  // With a single allowed name the list adds no words of its own, so the message reads "expected
  // `event`".
  EXPECT_EQ(json::unknown_variant("Event", {"event"}), "unknown variant `Event`, expected `event`");
  EXPECT_EQ(json::unknown_field("extra", {"event"}), "unknown field `extra`, expected `event`");
  EXPECT_EQ(json::unknown_field("requestId", {"type", "event"}), "unknown field `requestId`, expected `type` or `event`");
  // Where nothing is allowed there is nothing to expect.
  EXPECT_EQ(json::unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(json::unknown_field("x", {}), "unknown field `x`, there are no fields");
}

TEST(JsonMessages, BuildTheFailureForms) {
  EXPECT_EQ(json::invalid_type(*parse("0"), "variant identifier"), "invalid type: integer `0`, expected variant identifier");
  // "Invalid type" means that the kind is wrong, "invalid value" that the kind fits but this value
  // does not. The text of the expectation is taken over as given, without backticks.
  EXPECT_EQ(json::invalid_value(*parse("7"), "variant index 0 <= i < 7"),
            "invalid value: integer `7`, expected variant index 0 <= i < 7");
  // element_count supplies the number with the matching singular or plural, and the caller builds
  // the rest of the expectation around it.
  EXPECT_EQ(json::invalid_length(1, "struct variant WsPluginMessage::Request with " + json::element_count(2)),
            "invalid length 1, expected struct variant WsPluginMessage::Request with 2 elements");
  EXPECT_EQ(json::invalid_length(2, json::element_count(1) + " in sequence"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(json::missing_field("type"), "missing field `type`");
  EXPECT_EQ(json::duplicate_field("payload"), "duplicate field `payload`");
}

TEST(JsonTypedReads, IntegersAreCheckedForKindAndRange) {
  struct Case {
    const char* text;
    const char* i32;  // the value read, or the error
    const char* u32;
  };
  // The cases stand on both sides of the limits: 2147483647 fits both types, 2147483648 only u32,
  // and 4294967296 neither. The kind decides before the range, so 12.0 is an invalid type although
  // it is whole and small. 1e3 appears as `1000.0`, since the message is made from the number and
  // not from its spelling.
  const Case cases[] = {
      {"12", "12", "12"},
      {"2147483647", "2147483647", "2147483647"},
      {"-2147483648", "-2147483648", "invalid value: integer `-2147483648`, expected u32"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32", "2147483648"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32",
       "invalid value: integer `-2147483649`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected i32",
       "invalid value: integer `4294967296`, expected u32"},
      {"12.0", "invalid type: floating point `12.0`, expected i32", "invalid type: floating point `12.0`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected i32", "invalid type: floating point `1000.0`, expected u32"},
      {R"("12")", R"(invalid type: string "12", expected i32)", R"(invalid type: string "12", expected u32)"},
      {"null", "invalid type: null, expected i32", "invalid type: null, expected u32"},
  };
  // Turns a value or an error message into a string, so one table column can hold either. It is
  // generic because the two reads return different result types.
  auto shown = [](const auto& result) {
    return result ? std::to_string(*result) : result.error().message;
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(shown(v->as_i32()), c.i32) << c.text;
    EXPECT_EQ(shown(v->as_u32()), c.u32) << c.text;
  }
}

TEST(JsonTypedReads, ErrorsNameWhatWasExpectedAndWhereTheValueStands) {
  auto v = parse("{\"sources\": null, \"name\": 5, \"on\": 1}");
  ASSERT_TRUE(v);
  // Refers into v, which therefore has to stay alive and unchanged for as long as m is used.
  const auto& m = v->object();
  auto sources = m[0].value.as_array();
  ASSERT_FALSE(sources);
  // to_string adds the position to the message. The null starts in column 13, after the brace, the
  // nine characters of the quoted key, the colon and a space.
  EXPECT_EQ(sources.error().to_string(), "invalid type: null, expected a sequence at line 1 column 13");
  EXPECT_EQ(m[1].value.as_string().error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(m[2].value.as_bool().error().message, "invalid type: integer `1`, expected a boolean");
  // The argument replaces the default wording, so the message can name the type that the caller
  // wanted to read.
  EXPECT_EQ(m[1].value.as_object("struct RawAction").error().message,
            "invalid type: integer `5`, expected struct RawAction");
  // The error points at the value that was asked, here the outermost object, and not at one of its
  // members.
  EXPECT_EQ(v->as_string().error().position, (Position{1, 1}));

  // The parsed value is a temporary that lasts until the end of the statement, so the result is
  // compared within that same statement.
  EXPECT_EQ(parse(R"("ok")")->as_string().value(), "ok");
  EXPECT_EQ(v->as_object()->size(), 3u);
  EXPECT_EQ(parse("[1,2]")->as_array()->size(), 2u);
  EXPECT_TRUE(parse("true")->as_bool().value());
}

}  // namespace
