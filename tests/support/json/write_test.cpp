/*
 * Checks how JSON is written, from the parts to the whole: doubles, string literals, complete
 * values with sorted or original member order, and the conversion to and from nlohmann's types.
 * Many checks compare the exact text; others read the written text back and require the same
 * number or tree. Reading back depends on the number's spelling, because the reader takes the kind
 * of a number from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "support/json/nlohmann.hpp"
#include "support/json/parse.hpp"
#include "support/json/printers.hpp"
#include "support/json/write.hpp"

namespace {

namespace json = korvel::support::json;
using json::format_f64;
using json::MemberOrder;
using json::parse;
using json::Value;

TEST(JsonFormatF64, ShortestRoundTripTextInPlainOrExponentForm) {
  struct Case {
    double x;
    const char* text;
  };
  // Whole doubles get ".0", without which they would read back as integers. The plain form ends
  // where the cases show it: 9999999999999998.0 is written out but 1e16 has an exponent, and
  // 0.00001 is written out but one millionth is 1e-6. JSON has no spelling for NaN and infinity,
  // so they come out as null.
  const Case cases[] = {
      {1, "1.0"},
      {5, "5.0"},
      {100, "100.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1.2345e15, "1234500000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {0.000123, "0.000123"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.2e-9, "-1.2e-9"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.x), c.text) << c.text;
  }
}

TEST(JsonFormatF64, TextReadsBackAsTheSameDouble) {
  // Values that are hard to print in few digits: 0.1 + 0.2 is not 0.3 and needs 17 digits, and two
  // others are the smallest subnormal and the smallest normal double. 9007199254740993.0 cannot be
  // represented and is already rounded to its even neighbour by the compiler; that rounded value
  // is what must survive.
  const double values[] = {0.1 + 0.2,       1.0 / 3,  2.0 / 3e10, 9007199254740993.0, 4.9406564584124654e-324,
                           2.2250738585072014e-308, 1e15 + 0.3, 123e-20, 6.02214076e23, -987654.321e-3};
  for (double x : values) {
    auto back = parse(format_f64(x));
    ASSERT_TRUE(back) << format_f64(x);
    // Compared exactly, without a tolerance, since the shortest text must still identify one
    // double. Reading floating() also relies on the text having a point or an exponent.
    EXPECT_EQ(back->floating(), x) << format_f64(x);
  }
}

TEST(JsonWriteString, EscapesQuotesBackslashesAndControlCharactersOnly) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"hi", R"("hi")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\n\"\xC3\xA9", "\"\\n\\\"\xC3\xA9\""},
      // Longer texts, read in eight-byte words: specials first, last, on and across word edges.
      {"abcdefghijklmnopq", R"("abcdefghijklmnopq")"},
      {"\"bcdefghijklmnop\\", R"("\"bcdefghijklmnop\\")"},
      {"abcdefg\"hijklmno\npq", R"("abcdefg\"hijklmno\npq")"},
      {"abcdefgh\x1f" "ijklmnop", R"("abcdefgh\u001fijklmnop")"},
      {std::string("abcdefgh\0ijklmno", 16), R"("abcdefgh\u0000ijklmno")"},
      {"\x80\xff\xa2\xdc\x7f !#[]^_`{}~\xe2\x82\xac", "\"\x80\xff\xa2\xdc\x7f !#[]^_`{}~\xe2\x82\xac\""},
      {"\xdc\xdc\xdc\xdc\xdc\xdc\xdc\\\xa2\xa2\xa2\xa2\xa2\xa2\xa2\"", "\"\xdc\xdc\xdc\xdc\xdc\xdc\xdc\\\\\xa2\xa2\xa2\xa2\xa2\xa2\xa2\\\"\""},
  };
  for (const auto& c : cases) {
    // Starts with a character of its own to show that write_string appends to the string instead
    // of replacing it.
    std::string out = "x";
    json::write_string(out, c.text);
    EXPECT_EQ(out, "x" + c.literal) << c.literal;
  }
}

// Every byte value at every place in a word must be escaped exactly as alone.
TEST(JsonWriteString, EachByteIsTreatedAlikeAtEveryPlaceInAWord) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    std::string alone;
    json::write_string(alone, std::string(1, static_cast<char>(b)));
    const std::string inner = alone.substr(1, alone.size() - 2);
    for (std::size_t at = 0; at < 16; ++at) {
      // Seventeen bytes make two full words of eight and one byte over. The byte under test moves
      // through all sixteen places of the two words, and the last byte stays an "a".
      std::string text(17, 'a');
      text[at] = static_cast<char>(b);
      const std::string expected = fmt::format("\"{}{}{}\"", std::string(at, 'a'), inner, std::string(16 - at, 'a'));
      std::string out;
      json::write_string(out, text);
      ASSERT_EQ(out, expected) << "byte " << b << " at " << at;
    }
  }
}

TEST(JsonWriteValue, CarriedObjectsAreSortedWithTheLastRepeatedKeyWinning) {
  struct Case {
    const char* text;
    const char* sorted;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2,"a":3})", R"({"a":3,"b":1})"},
      {R"({"z":{"y":1,"x":[{"d":0,"c":0}]},"a":null})", R"({"a":null,"z":{"x":[{"c":0,"d":0}],"y":1}})"},
      // Byte order: upper case before lower case, non-ASCII last.
      {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"a\":4}", "{\"Z\":3,\"a\":4,\"z\":2,\"\xC3\xA9\":1}"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json::to_text(*v), c.sorted) << c.text;
    // Writing sorted above must not have changed the tree: in document order it still gives the
    // original text, repeated keys included.
    EXPECT_EQ(json::to_text(*v, {.member_order = MemberOrder::document}), c.text);
  }
}

TEST(JsonWriteValue, ReadingAndWritingACompactTextGivesItBack) {
  const char* text =
      R"({"type":"response","requestId":"r-17","event":{"event":"getPluginSettings",)"
      R"("payload":{"volume":3,"ratio":0.25,"offset":-12,"big":18446744073709551615,"tiny":1e-7,)"
      R"("name":"a\"\\\n\u0001\u00e9","list":[true,false,null,[],{}]}}})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  auto written = json::to_text(*v, {.member_order = MemberOrder::document});
  EXPECT_EQ(written, std::string(R"({"type":"response","requestId":"r-17","event":{"event":"getPluginSettings",)"
                                 R"("payload":{"volume":3,"ratio":0.25,"offset":-12,"big":18446744073709551615,)"
                                 R"("tiny":1e-7,"name":"a\"\\\n\u0001)"
                                 "\xC3\xA9"
                                 R"(","list":[true,false,null,[],{}]}}})"));
  auto again = parse(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
}

TEST(JsonNlohmann, ConvertsBothWaysKeepingNumberKinds) {
  auto v = parse(R"({"b":1,"a":-2,"c":[1.5,"x",null,true],"b":7})");
  ASSERT_TRUE(v);
  auto j = json::to_nlohmann(*v);
  // A repeated key keeps the place of its first appearance and takes the value of its last: "b"
  // stays in front and holds 7.
  EXPECT_EQ(j.dump(), R"({"b":7,"a":-2,"c":[1.5,"x",null,true]})");
  EXPECT_TRUE(j["b"].is_number_unsigned());
  // nlohmann's is_number_integer is also true for unsigned numbers, so the second half is needed
  // to show that -2 is stored as signed.
  EXPECT_TRUE(j["a"].is_number_integer() && !j["a"].is_number_unsigned());
  EXPECT_TRUE(j["c"][0].is_number_float());

  auto back = json::from_nlohmann(nlohmann::ordered_json::parse(R"({"b":7,"a":-2,"c":[1.5,"x",null,true,1.0]})"));
  // The converted tree has no positions and the parsed one has them, yet they must be equal. The
  // 1.0 at the end checks that a whole floating number does not turn into an integer.
  EXPECT_EQ(back, *parse(R"({"b":7,"a":-2,"c":[1.5,"x",null,true,1.0]})"));
  EXPECT_FALSE(back.position().known());

  // The unordered kind comes back sorted, as it holds its members.
  auto sorted = json::from_nlohmann(nlohmann::json::parse(R"({"b":1,"a":[0]})"));
  // Written in document order, so the sorting seen here comes from the nlohmann object and not
  // from the writer.
  EXPECT_EQ(json::to_text(sorted, {.member_order = MemberOrder::document}), R"({"a":[0],"b":1})");
}

}  // namespace
