/*
 * Checks the JSON reader: what it accepts, the message and position of each refusal tested, the
 * kinds of numbers, the limits on depth and size, and the positions kept with values. Accepted
 * trees are mostly judged by writing them back in document order, which makes member order and
 * repeated keys visible. A separate scan that measures nesting on the raw text is tested beside
 * it. The last test compares the reader with nlohmann's on many randomly altered texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/nesting.hpp"
#include "support/json/parse.hpp"
#include "support/json/printers.hpp"
#include "support/json/write.hpp"

namespace {

using korvel::support::json::nests_deeper_than;
using korvel::support::json::parse;
using korvel::support::json::ParseError;
using korvel::support::json::ParseOptions;
using korvel::support::json::Position;
using korvel::support::json::Value;
using Kind = korvel::support::json::Value::Kind;

// The writer sorts members and drops repeated ones by default, which would hide what the reader
// produced. Document order shows the tree as it is.
std::string document_text(const Value& v) {
  return korvel::support::json::to_text(v, {.member_order = korvel::support::json::MemberOrder::document});
}

struct GoodCase {
  std::string text;
  std::string written;  // compact, in document order
};

TEST(JsonParse, ReadsWellFormedTexts) {
  const GoodCase cases[] = {
      {" \t\r\n null \n", "null"},
      {"true", "true"},
      {"false", "false"},
      {R"("")", R"("")"},
      {R"(["\u00e9\ud83d\ude00", "\u00E9"])", "[\"\xC3\xA9\xF0\x9F\x98\x80\",\"\xC3\xA9\"]"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0000")", R"("\u0000")"},
      {"\"\xC3\xA9\x7F\xF4\x8F\xBF\xBF\"", "\"\xC3\xA9\x7F\xF4\x8F\xBF\xBF\""},
      {"[1, -2, 3.5, [], {}]", "[1,-2,3.5,[],{}]"},
      {R"({"b": 1, "a": [true, null], "b": {"c": "d"}})", R"({"b":1,"a":[true,null],"b":{"c":"d"}})"},
      {"1E2", "100.0"},
      {"-0.0", "-0.0"},
      {"0e0", "0.0"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"123456789012345678901234567890", "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // Streamed only when the assertion fails, and so only when there is an error to show.
    ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(document_text(*v), c.written) << c.text;
  }
}

// Line and column count from 1. Where the text ends too early, the column is one past its last
// byte: "[1" is reported at column 3.
struct BadCase {
  std::string text;
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
};

TEST(JsonParse, RefusesMalformedTextsWithMessageAndPosition) {
  const BadCase cases[] = {
      {"", "EOF while parsing a value", 1, 1},
      {"   ", "EOF while parsing a value", 1, 4},
      {"\xEF\xBB\xBF{}", "expected value", 1, 1},
      {"{} {}", "trailing characters", 1, 4},
      {"{\"a\":1}\n\n  x", "trailing characters", 3, 3},
      {std::string("[1]\0", 4), "trailing characters", 1, 4},
      {"[1,]", "trailing comma", 1, 4},
      {R"({"a":1,})", "trailing comma", 1, 8},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
      {R"({"a" 1})", "expected `:`", 1, 6},
      {"{1:2}", "key must be a string", 1, 2},
      {R"({"a":1,2})", "key must be a string", 1, 8},
      {"[", "EOF while parsing a list", 1, 2},
      {"[1", "EOF while parsing a list", 1, 3},
      {"{", "EOF while parsing an object", 1, 2},
      {R"({"a")", "EOF while parsing an object", 1, 5},
      {R"({"a":1)", "EOF while parsing an object", 1, 7},
      {R"({"a":)", "EOF while parsing a value", 1, 6},
      {"[1,", "EOF while parsing a value", 1, 4},
      {R"("abc)", "EOF while parsing a string", 1, 5},
      {R"("\u12)", "EOF while parsing a string", 1, 6},
      {"01", "invalid number", 1, 2},
      {"-01", "invalid number", 1, 3},
      {"-", "invalid number", 1, 2},
      {"-x", "invalid number", 1, 2},
      {"1.", "invalid number", 1, 3},
      {"1.e5", "invalid number", 1, 3},
      {"1e", "invalid number", 1, 3},
      {"1e+", "invalid number", 1, 4},
      {"1e400", "number out of range", 1, 1},
      {"[0, -1e400]", "number out of range", 1, 5},
      {"+1", "expected value", 1, 1},
      {".5", "expected value", 1, 1},
      {"NaN", "expected value", 1, 1},
      {"// c\n{}", "expected value", 1, 1},
      {"\f1", "expected value", 1, 1},
      {"[1,\n  2,\n  x]", "expected value", 3, 3},
      {"'a'", "expected value", 1, 1},
      {"tru", "EOF while parsing a value", 1, 4},
      {"nul1", "expected ident", 1, 4},
      {R"("a\x")", "invalid escape", 1, 4},
      {R"("\u12G4")", "invalid escape", 1, 6},
      {R"("\ud800")", "lone surrogate in hex escape", 1, 2},
      {R"("\udc00")", "lone surrogate in hex escape", 1, 2},
      {R"("ab\ud800\u0041")", "lone surrogate in hex escape", 1, 4},
      {R"("\ud800\n")", "lone surrogate in hex escape", 1, 2},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
      {"\"\x80\"", "invalid UTF-8", 1, 2},
      {"\"\xC0\xAF\"", "invalid UTF-8", 1, 2},          // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8", 1, 2},      // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8", 1, 2},  // past U+10FFFF
      {"\"a\xE2\x82\"", "invalid UTF-8", 1, 3},         // cut short
      {"\"\xE2\x82", "invalid UTF-8", 1, 2},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // Stops the test if the text was accepted, since the lines below read an error that would then
    // not exist.
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
    EXPECT_EQ(v.error().position, (Position{c.line, c.column})) << c.text << ": " << v.error().to_string();
  }
}

TEST(JsonParse, ErrorTextEndsWithThePositionWhenThereIsOne) {
  EXPECT_EQ(parse("{} x").error().to_string(), "trailing characters at line 1 column 4");
  // An error without a position is just its message, with no "at line" part.
  EXPECT_EQ((ParseError{"missing field `type`", std::nullopt}.to_string()), "missing field `type`");
}

TEST(JsonParse, NumbersKeepTheKindTheyWereWrittenIn) {
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    Kind kind;
    double as_double;  // the number's value, for all kinds
  };
  // An integer stays one as long as it fits 64 bits: 18446744073709551615 is the largest unsigned
  // value, and one more makes it floating. Downwards the border is -9223372036854775808. A
  // fraction or an exponent makes a number floating even when its value is whole, as in 1.0 and
  // 1e3.
  const Case cases[] = {
      {"0", Kind::unsigned_integer, 0},
      {"-3", Kind::negative_integer, -3},
      {"18446744073709551615", Kind::unsigned_integer, static_cast<double>(u64_max)},
      {"18446744073709551616", Kind::floating, 18446744073709551616.0},
      {"-9223372036854775808", Kind::negative_integer, static_cast<double>(i64_min)},
      {"-9223372036854775809", Kind::floating, -9223372036854775809.0},
      {"1.0", Kind::floating, 1.0},
      {"12.0", Kind::floating, 12.0},
      {"1e3", Kind::floating, 1000.0},
      {"2.5E-3", Kind::floating, 0.0025},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    // Has to hold before the switch, which picks the accessor by the expected kind and not by the
    // kind found.
    ASSERT_EQ(v->kind(), c.kind) << c.text;
    switch (c.kind) {
      case Kind::unsigned_integer:
        // The comparison in double is inexact at the borders: the largest unsigned value rounds to
        // 2^64, the same double as in the case after it. The kind tells those two apart, and the
        // checks after the loop compare the integers exactly.
        EXPECT_EQ(static_cast<double>(v->unsigned_integer()), c.as_double) << c.text;
        break;
      case Kind::negative_integer:
        EXPECT_EQ(static_cast<double>(v->negative_integer()), c.as_double) << c.text;
        break;
      default:
        EXPECT_EQ(v->floating(), c.as_double) << c.text;
    }
  }
  EXPECT_EQ(parse("18446744073709551615")->unsigned_integer(), u64_max);
  EXPECT_EQ(parse("-9223372036854775808")->negative_integer(), i64_min);

  // An integer cannot hold the sign of zero; the float does.
  auto negative_zero = parse("-0");
  ASSERT_EQ(negative_zero->kind(), Kind::floating);
  // -0.0 and 0.0 compare equal, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(negative_zero->floating()));
}

// A depth of 2 gives "[[]]". The innermost array is empty and counts as a level like the others.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, NestingIsLimitedTo127LevelsByDefault) {
  EXPECT_TRUE(parse(nested_arrays(127)));
  auto deeper = parse(nested_arrays(128));
  ASSERT_FALSE(deeper);
  // Column 128 is the 128th opening bracket, the first one past the limit.
  EXPECT_EQ(deeper.error().to_string(), "recursion limit exceeded at line 1 column 128");

  // Objects count like arrays, the outermost value being level 1.
  std::string objects;
  // Builds 127 objects around the number 1. The number adds no level, so this text is just within
  // the limit.
  for (int i = 0; i < 127; ++i) {
    objects += R"({"a":)";
  }
  objects += '1';
  objects.append(127, '}');
  EXPECT_TRUE(parse(objects));
  // One more object around the same text makes 128 levels.
  auto refused = parse(R"({"a":)" + objects + "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");

  // Far past the limit the reader stops at the first level too many.
  EXPECT_EQ(parse(std::string(1'000'000, '[')).error().position, (Position{1, 128}));
}

TEST(JsonParse, DepthLimitIsAnOption) {
  EXPECT_TRUE(parse("[[[]]]", {.max_depth = 3}));
  EXPECT_EQ(parse("[[[[]]]]", {.max_depth = 3}).error().position, (Position{1, 4}));
  // With a limit of 0 even an empty object is one level too many, while a bare number, which opens
  // no level, is still read.
  EXPECT_EQ(parse("{}", {.max_depth = 0}).error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse("1", {.max_depth = 0}));
}

TEST(JsonParse, VeryDeepTreesAreReadAndFreedWithoutRecursion) {
  // At this depth a reader or destructor that called itself once per level would be likely to
  // exhaust the stack.
  constexpr std::size_t depth = 200'000;
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += i % 2 == 0 ? "[" : R"({"k":)";
  }
  text += "0";
  // Closes the levels from the innermost outwards. Testing before decrementing lets the unsigned
  // counter reach level 0 and stop there.
  for (std::size_t i = depth; i-- > 0;) {
    text += i % 2 == 0 ? "]" : "}";
  }
  auto v = parse(text, {.max_depth = depth});
  ASSERT_TRUE(v) << v.error().to_string();
  const Value* inner = &*v;
  // Goes down one level per round without recursion. Levels with an even number are arrays, and
  // before round i the pointer stands on level i - 1, so an odd i steps out of an array. It ends
  // on level 199999, an object that holds the 0.
  for (std::size_t i = 1; i < depth; ++i) {
    inner = i % 2 == 1 ? &inner->array().front() : &inner->object().front().value;
  }
  ASSERT_TRUE(inner->is_object());
  EXPECT_EQ(inner->object().front().value, Value(0));
}

TEST(JsonNesting, CountsOpenBracketsOutsideTexts) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  };
  // The scan looks at brackets only and does not need well-formed JSON: "]]]][[" has two open at
  // its deepest, closers without an opener adding no depth. Brackets inside strings do not count,
  // which requires reading escapes correctly. After `\"` the string goes on, so the brackets
  // behind it are skipped; after `\\` the next quote ends it, so the `[[` that follows brings the
  // depth to 3.
  const std::vector<Case> cases = {
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {R"({"a":[{"b":[]}]})", 3, true},
      {R"({"a":[{"b":[]}]})", 4, false},
      {"[][][]", 1, false},
      {R"(["[[[", "\"[[["])", 1, false},
      {R"(["\\", [[]]])", 2, true},
      {"]]]][[", 2, false},
      {std::string(30'000, '[') + std::string(30'000, ']'), 512, true},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters are shown, as the longest case has 60,000.
    EXPECT_EQ(nests_deeper_than(c.text, c.limit), c.deeper) << c.text.substr(0, 40) << " / " << c.limit;
  }
}

TEST(JsonParse, SizeLimitRefusesLongerTexts) {
  // A text of exactly max_size bytes is still read.
  EXPECT_TRUE(parse("[12]", {.max_size = 4}));
  auto refused = parse("[1,2]", {.max_size = 4});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "JSON text of 5 bytes exceeds the limit of 4 bytes");
  // The refusal concerns the text as a whole and not a place in it, so it carries no position.
  EXPECT_FALSE(refused.error().position);
}

TEST(JsonParse, ObjectsKeepRepeatedMembersInDocumentOrder) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  const auto& members = v->object();
  // An assertion, because the lines below index up to the third member.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[1].key, "b");
  EXPECT_EQ(members[2].key, "a");
  EXPECT_EQ(members[0].value.unsigned_integer(), 1u);
  EXPECT_EQ(members[2].value.unsigned_integer(), 3u);
  // The position belongs to the second "a", whose opening quote is the 14th character, and not to
  // the first key of that name.
  EXPECT_EQ(members[2].key_position, (Position{1, 14}));
}

TEST(JsonParse, EveryValueKnowsWhereItStartsAndEnds) {
  const char* text =
      "{\n"
      "  \"id\": 12,\n"
      "  \"list\": [true, \"x\"]\n"
      "}";
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->position(), (Position{1, 1}));
  // The end is the position of the last character itself, not the one behind it: the closing brace
  // here, and below column 10 for the 12 that starts in column 9. For strings and arrays it is the
  // closing quote or bracket.
  EXPECT_EQ(v->end(), (Position{4, 1}));
  const auto& id = v->object()[0];
  EXPECT_EQ(id.key_position, (Position{2, 3}));
  EXPECT_EQ(id.value.position(), (Position{2, 9}));
  EXPECT_EQ(id.value.end(), (Position{2, 10}));
  const auto& list = v->object()[1].value;
  EXPECT_EQ(list.position(), (Position{3, 11}));
  EXPECT_EQ(list.end(), (Position{3, 21}));
  EXPECT_EQ(list.array()[0].position(), (Position{3, 12}));
  EXPECT_EQ(list.array()[0].end(), (Position{3, 15}));
  EXPECT_EQ(list.array()[1].position(), (Position{3, 18}));
  EXPECT_EQ(list.array()[1].end(), (Position{3, 20}));
}

// Mutated copies of a few documents: whatever is accepted or refused must agree with another strict
// reader, and whatever is accepted must read back the same after writing.
TEST(JsonParse, AgreesWithAnotherStrictReaderOnMutatedTexts) {
  // Between them the seeds hold escapes, a surrogate pair, raw UTF-8, several spellings of numbers
  // and nested containers, so a small edit lands close to many of the rules.
  const std::string seeds[] = {
      "{\"a\":[1,2.5,-3,\"x\\u00e9\\ud83d\\ude00\",true,null,{}],\"b\":\"\xC3\xA9\"}",
      "[0,-0,1e5,1E-2,\"\\n\\t\"]",
      "{\"k\":{\"k\":[[[]]]}}",
  };
  // Mostly characters with a meaning in JSON, so that many edits give nearly valid texts. The
  // bytes above 0x7F are inserted one at a time and tend to break UTF-8 sequences or leave them
  // incomplete.
  const std::string alphabet = "{}[],:\"\\0123456789-+.eEtrufalsn \n\t\xC3\xA9\xED\xA0\x80\xF4u";
  // The seed is fixed and the standard prescribes the output of mt19937, so a failing text comes
  // up again in the next run.
  std::mt19937 random(7);
  // Gives a number from 0 to n - 1. n must not be 0, or the remainder would divide by zero.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[pick(std::size(seeds))];
    // Makes one to four edits. The check for an empty text protects pick(text.size()) after
    // erasures.
    for (std::size_t edits = 1 + pick(4); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = pick(text.size());
      const char c = alphabet[pick(alphabet.size())];
      switch (pick(3)) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          text[at] = c;
      }
    }
    auto v = parse(text);
    // Both readers must give the same verdict, and the first text on which they differ ends the
    // test and is printed.
    ASSERT_EQ(v.has_value(), nlohmann::json::accept(text)) << text;
    if (v) {
      auto again = parse(document_text(*v));
      ASSERT_TRUE(again) << text;
      // The second tree is read from compact text, so its positions can differ from those of the
      // first. Equality therefore has to rest on content and leave positions out.
      EXPECT_EQ(*again, *v) << text;
    }
  }
}

}  // namespace
