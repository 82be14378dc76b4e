/*
 * Checks how parsed JSON becomes the raw operands, source references, variable values and
 * conditions of the action compiler. Most tests are tables of a text and the value it must give,
 * or none when the read must fail. Others pin the exact error text with its line and column. The
 * operand, reference and variable readers take an already parsed value, while parse_condition
 * takes the text itself and so also answers for empty input, trailing characters and nesting
 * depth.
 */
#include "application/action_service/compiler/raw_values.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/json/parse.hpp"

namespace korvel::application::action_service::compiler {
namespace {

namespace json = support::json;
using domain::ComparisonOp;
using domain::ScalarValue;

json::Value parsed(std::string_view text) {
  // A case text that isn't JSON is reported here with the text, and the caller still gets a
  // default value to go on with, so the test runs to its own check.
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value{};
}

// A successful read gives an empty string, so a text that reads when it should fail shows up as a
// mismatch with the expected message.
std::string failure_of(const ReadResult<RawOperand>& read) { return read ? "" : read.error().to_string(); }

// The last two members, the arguments and the action, are left empty; that is the value a
// reference must have when both are absent or null.
RawSourceRef ref(std::string group, std::string key) { return RawSourceRef{std::move(group), std::move(key), nullptr, {}}; }

struct OperandCase {
  const char* text;
  std::optional<RawOperand> expected;  // none: the read fails
};

TEST(RawOperandTest, ReadsTheFourKindsAndRefusesWhatDoesNotFit) {
  // The value must match the named type without conversion: "3" is no number and 1 is no bool.
  // Members may come in either order and unknown ones are skipped, but a repeated `type` or
  // `value` fails even when both copies agree. In the array form the type must be a plain string,
  // so `[{"bool":null},true]` fails although the object form accepts such a type.
  const OperandCase cases[] = {
      {R"({"type":"number","value":3})", RawOperand{3.0}},
      {R"({"type":"number","value":2.5e3})", RawOperand{2500.0}},
      {R"({"type":"number","value":-4})", RawOperand{-4.0}},
      {R"({"type":"number","value":"3"})", std::nullopt},
      {R"({"value":true,"type":"bool"})", RawOperand{true}},
      {R"({"type":"string","value":"3","note":[1,{"x":2}]})", RawOperand{std::string("3")}},
      {R"({"type":"source","value":{"group":"g","key":"k"}})", RawOperand{ref("g", "k")}},
      {R"({"type":"bool"})", std::nullopt},
      {R"({"type":"bool","value":null})", std::nullopt},
      {R"({"type":"string","value":null})", std::nullopt},
      {R"({"type":"Bool","value":true})", std::nullopt},
      {R"({"type":"bool","type":"bool","value":true})", std::nullopt},
      {R"({"type":"bool","value":true,"value":true})", std::nullopt},
      {R"({"type":"bool","value":1})", std::nullopt},
      {R"({"type":"bool","value":"true"})", std::nullopt},
      {R"({"value":1})", std::nullopt},
      {R"("string")", std::nullopt},
      // The type as an object holding only its name; the operand as the array [type, value].
      {R"({"type":{"source":null},"value":{"group":"g","key":"k"}})", RawOperand{ref("g", "k")}},
      {R"(["source",{"group":"g","key":"k"}])", RawOperand{ref("g", "k")}},
      {R"(["source",["g","k"]])", RawOperand{ref("g", "k")}},
      {R"(["number",2])", RawOperand{2.0}},
      {R"({"type":{"source":1},"value":{"group":"g","key":"k"}})", std::nullopt},
      {R"(["source"])", std::nullopt},
      {R"([{"bool":null},true])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_operand(parsed(c.text));
    if (c.expected) {
      // A fatal check inside the loop ends the whole test at the first bad case, and it keeps the
      // next line from dereferencing an empty result.
      ASSERT_TRUE(read.has_value()) << c.text << ": " << failure_of(read);
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

TEST(RawOperandTest, FailuresNameTheFaultAndWhereItIs) {
  // The column shows which part is blamed. A missing field points at the closing brace:
  // `{"type":"bool"}` has 15 characters, hence column 15. A repeated field points at the second
  // key, column 16 in the third case, and a wrong value points at its own first character. An
  // array of the wrong length is blamed at its opening bracket, column 1.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"bool"})", "missing field `value` at line 1 column 15"},
      {R"({"value":1})", "missing field `type` at line 1 column 11"},
      {R"({"type":"bool","type":"bool","value":true})", "duplicate field `type` at line 1 column 16"},
      {R"({"type":"Bool","value":true})",
       "unknown variant `Bool`, expected one of `string`, `number`, `bool`, `source` at line 1 column 9"},
      {R"({"type":"bool","value":1})", "invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {R"({"type":"number","value":"5"})", "invalid type: string \"5\", expected f64 at line 1 column 26"},
      {R"({"type":"number","value":null})", "invalid type: null, expected f64 at line 1 column 26"},
      {R"({"type":{"bool":null,"x":null},"value":true})",
       "invalid value: map, expected map with a single key at line 1 column 9"},
      {R"({"type":[],"value":true})", "invalid type: sequence, expected string or map at line 1 column 9"},
      {R"(["Source",{}])",
       "unknown variant `Source`, expected one of `string`, `number`, `bool`, `source` at line 1 column 2"},
      {R"([1,true])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"(["bool"])", "invalid length 1, expected adjacently tagged enum RawOperand at line 1 column 1"},
      {R"(["bool",true,3])", "invalid length 3, expected fewer elements in array at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(failure_of(read_operand(parsed(text))), message) << text;
  }
}

TEST(RawSourceRefTest, ReadsMembersInAnyOrderWithDefaults) {
  struct Case {
    const char* text;
    std::optional<RawSourceRef> expected;
  };
  // Arguments come before the action in the struct, and the array form follows the same order:
  // group, key, args, action.
  RawSourceRef full{"obs", "scene", domain::JsonValue::parse(R"({"a":[1,2]})"), "switch"};
  // Group and key are required strings but may be empty. A null action equals an absent one, while
  // the number 5 fails. Names are matched by case, so "Group" is an unknown member and leaves
  // `group` missing.
  const Case cases[] = {
      {R"({"group":"g","key":"k"})", ref("g", "k")},
      {R"({"group":"g","key":"k","action":null})", ref("g", "k")},
      {R"({"action":"switch","args":{"a":[1,2]},"key":"scene","group":"obs"})", full},
      {R"({"group":"","key":"","extra":{"deep":[[]]}})", ref("", "")},
      {R"({"group":1,"key":"k"})", std::nullopt},
      {R"({"group":"g"})", std::nullopt},
      {R"({"key":"k"})", std::nullopt},
      {R"({"group":"g","key":"k","key":"k"})", std::nullopt},
      {R"({"group":"g","key":"k","args":1,"args":1})", std::nullopt},
      {R"({"group":"g","key":"k","action":5})", std::nullopt},
      // The array form: group and key, then args and action when given.
      {R"(["g","k"])", ref("g", "k")},
      {R"(["obs","scene",{"a":[1,2]},"switch"])", full},
      {R"(["g","k",null,null])", ref("g", "k")},
      {R"(["g",1])", std::nullopt},
      {R"(["g"])", std::nullopt},
      {R"(["g","k",null,null,null])", std::nullopt},
      {R"({"Group":"g","key":"k"})", std::nullopt},
      {R"("g")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_source_ref(parsed(c.text));
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected) << c.text;
    }
  }
}

TEST(RawSourceRefTest, FailuresOfTheArrayFormCountItsElements) {
  // Elements are read before the length is judged: `["g",1,null,null,null]` has five elements, one
  // too many, yet the error names the integer in second place. Both length errors point at the
  // closing bracket, columns 5 and 24, unlike the operand's array form, which points at the
  // opening one.
  const std::pair<const char*, const char*> cases[] = {
      {R"(["g"])", "invalid length 1, expected struct RawSourceRef with 4 elements at line 1 column 5"},
      {R"(["g","k",null,null,null])", "invalid length 5, expected fewer elements in array at line 1 column 24"},
      {R"(["g",1,null,null,null])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"Group":"g","key":"k"})", "missing field `group` at line 1 column 23"},
      {R"("g")", "invalid type: string \"g\", expected struct RawSourceRef at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    auto read = read_source_ref(parsed(text));
    EXPECT_EQ(read ? "" : read.error().to_string(), message) << text;
  }
}

TEST(RawSetVariableValueTest, TriesTheBareLiteralBeforeTheOperand) {
  struct Case {
    const char* text;
    std::optional<RawSetVariableValue> expected;
  };
  // A string, number or boolean is taken as it stands, so "42" in quotes stays a string and 42
  // becomes the number 42.0. Anything else has to read as an operand, which null, an empty object
  // and a one-element array do not.
  const Case cases[] = {
      {R"("42")", RawSetVariableValue{ScalarValue("42")}},
      {"42", RawSetVariableValue{ScalarValue(42.0)}},
      {"-0.5", RawSetVariableValue{ScalarValue(-0.5)}},
      {"false", RawSetVariableValue{ScalarValue(false)}},
      {R"({"type":"source","value":{"group":"params","key":"p"}})", RawSetVariableValue{RawOperand{ref("params", "p")}}},
      {R"({"type":"bool","value":true})", RawSetVariableValue{RawOperand{true}}},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_set_variable_value(parsed(c.text));
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected) << c.text;
    }
  }
  // When neither reading fits, one message covers both attempts, and the operand's own error is
  // not told.
  EXPECT_EQ(read_set_variable_value(parsed("null")).error().message,
            "data did not match any variant of untagged enum RawSetVariableValue");
}

// Exactly 102 characters long; the trailing-character case below counts on this, as do the texts
// that embed it as a child condition.
const char* const predicate_text = R"({"type":"predicate","source":{"group":"g","key":"k"},"op":"gte","operand":{"type":"number","value":2}})";

// With its default operator this is the value that `predicate_text` must read as, so the two have
// to change together.
RawCondition predicate(ComparisonOp op = ComparisonOp::Gte) {
  return RawCondition{RawPredicate{ref("g", "k"), op, RawOperand{2.0}}};
}

TEST(RawConditionTest, ReadsPredicatesAndGroupsByTheirTypeMember) {
  struct Case {
    std::string text;
    std::optional<RawCondition> expected;
  };
  // Members are judged by the chosen type, wherever `type` stands in the object. A predicate
  // ignores `conditions` even when it is 7, and an "and" ignores a bad `source`. Needed members
  // must be present and of the right kind, and "and" is the one group type accepted here: "or"
  // fails even with an empty list.
  const Case cases[] = {
      {predicate_text, predicate()},
      {R"({"op":"gte","source":{"group":"g","key":"k"},"operand":{"type":"number","value":2},"type":"predicate"})",
       predicate()},
      {R"({"type":"and","conditions":[]})", RawCondition{RawAnd{}}},
      {std::string(R"({"type":"and","op":"eq","source":1,"conditions":[)") + predicate_text + "]}",
       RawCondition{RawAnd{{predicate()}}}},
      {R"({"conditions":7,"source":{"group":"g","key":"k"},"op":"gte","operand":{"type":"number","value":2},"type":"predicate"})",
       predicate()},
      {R"({"type":"predicate","type":"predicate","source":{"group":"g","key":"k"},"op":"eq","operand":{"type":"bool","value":true}})",
       std::nullopt},
      {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":"eq","op":"eq","operand":{"type":"bool","value":true}})",
       std::nullopt},
      {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":"NotEq","operand":{"type":"bool","value":true}})",
       std::nullopt},
      {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":null,"operand":{"type":"bool","value":true}})",
       std::nullopt},
      {R"({"type":"predicate","source":{"group":"g","key":"k"},"op":"eq"})", std::nullopt},
      {R"({"type":"or","conditions":[]})", std::nullopt},
      {R"({"type":"Predicate"})", std::nullopt},
      {R"({"conditions":[]})", std::nullopt},
      {R"({"type":"and","conditions":null})", std::nullopt},
      {R"({"type":"and","conditions":{}})", std::nullopt},
      {R"({"type":"and","conditions":[{"type":"and","conditions":[{"type":"and","conditions":[{"type":"x"}]}]}]})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = parse_condition(c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected) << c.text;
    }
  }
}

TEST(RawConditionTest, AWholeTextHoldsOneConditionAndNothingElse) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \n\t", "EOF while parsing a value at line 2 column 2"},
      {"null", "invalid type: null, expected internally tagged enum RawCondition at line 1 column 1"},
      {"{}", "missing field `type` at line 1 column 2"},
      {std::string(predicate_text) + " x", "trailing characters at line 1 column 104"},
      {std::string(predicate_text) + " \r\n ", ""},
  };
  for (const auto& [text, message] : cases) {
    auto read = parse_condition(text);
    EXPECT_EQ(read ? std::string() : read.error().to_string(), message) << text;
  }
}

// `levels` nested arrays inside an ignored member of an "and": the and object is level 1, the
// member's outermost array level 2.
std::string and_with_ignored_nesting(std::size_t levels) {
  // The deepest array therefore lies at level `levels` + 1, one more than the number passed in.
  return R"({"type":"and","conditions":[],"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(RawConditionTest, NestingCountsEveryLevelUpTo127) {
  // 126 arrays below the object reach level 127, the last one allowed; one more reaches 128 and
  // fails, although the member holding them is ignored.
  EXPECT_TRUE(parse_condition(and_with_ignored_nesting(126)).has_value());
  auto too_deep = parse_condition(and_with_ignored_nesting(127));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");

  // 63 nested "and"s use 126 levels; a predicate inside at level 127 has no room for its source.
  std::string nested;
  for (int i = 0; i < 63; ++i) nested += R"({"type":"and","conditions":[)";
  std::string closing;
  for (int i = 0; i < 63; ++i) closing += "]}";
  // The innermost `conditions` array is empty and sits at level 126, so this tree still fits.
  EXPECT_TRUE(parse_condition(nested + closing).has_value());
  EXPECT_FALSE(parse_condition(nested + predicate_text + closing).has_value());
}

TEST(RawConditionTest, AFailureDeepInsideFailsTheWholeTree) {
  // The first child is valid and the second is a group whose predicate has a source without `key`.
  // That one error, two groups down, must come out as the error of the whole text, with no partial
  // tree returned.
  const std::string text = std::string(R"({"type":"and","conditions":[)") + predicate_text +
                           R"(,{"type":"and","conditions":[{"type":"predicate","source":{"group":"g"},"op":"eq","operand":{"type":"bool","value":true}}]}]})";
  auto read = parse_condition(text);
  ASSERT_FALSE(read.has_value());
  // `message` holds the words without the line and column that to_string() adds.
  EXPECT_EQ(read.error().message, "missing field `key`");
}

}  // namespace
}  // namespace korvel::application::action_service::compiler
