/*
 * Pins the JSON text of scalar values in both directions: to_text writes it and parse reads it
 * back for a declared type. Tables cover the exact spelling, the refused numbers and the accepted
 * and refused inputs, and a last test joins the two halves in a round trip. The two directions
 * fail differently: a number that can't be written is an InvalidVariableValue, while text that
 * can't be read is an Infrastructure error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "domain/scalar_value.hpp"

namespace korvel::domain {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Whole numbers keep their ".0", so 5.0 never turns into "5". The rows bracket the switch to
// exponents: 9999999999999998.0 and 0.00001 stay plain, 1e16 and 1e-6 do not. In strings, control
// characters below 0x20 are escaped, while 0x7f, the slash and UTF-8 bytes pass unchanged. The
// string with an embedded NUL is given its length, because construction from a bare literal would
// stop at the NUL.
TEST(ScalarValueText, WritesEachKindAsJson) {
  const struct {
    ScalarValue value;
    std::string_view text;
  } cases[] = {
      {ScalarValue(5.0), "5.0"},
      {ScalarValue(1.0), "1.0"},
      {ScalarValue(100.0), "100.0"},
      {ScalarValue(0.1), "0.1"},
      {ScalarValue(123456.789), "123456.789"},
      {ScalarValue(1e16), "1e16"},
      {ScalarValue(1e21), "1e21"},
      {ScalarValue(9999999999999998.0), "9999999999999998.0"},
      {ScalarValue(0.00001), "0.00001"},
      {ScalarValue(0.000001), "1e-6"},
      {ScalarValue(1.5e-7), "1.5e-7"},
      {ScalarValue(-2.5), "-2.5"},
      {ScalarValue(0.0), "0.0"},
      {ScalarValue(-0.0), "-0.0"},
      {ScalarValue(true), "true"},
      {ScalarValue(false), "false"},
      {ScalarValue("hi"), "\"hi\""},
      {ScalarValue(""), "\"\""},
      {ScalarValue("say \"x\"\n"), R"("say \"x\"\n")"},
      {ScalarValue("a\\b/c"), R"("a\\b/c")"},
      {ScalarValue(std::string("\x01\b\t\f\r\x1f\x7f", 7)), "\"\\u0001\\b\\t\\f\\r\\u001f\x7f\""},
      {ScalarValue(std::string("nul\0!", 5)), R"("nul\u0000!")"},
      {ScalarValue("caf\xc3\xa9"), "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    const auto text = c.value.to_text();
    // A failed result holds no text to dereference, so the test must stop here.
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

// JSON has no spelling for NaN or the infinities, so writing them has to fail instead of giving
// text that no reader accepts.
TEST(ScalarValueText, NonFiniteNumbersHaveNoText) {
  for (double n : {std::nan(""), inf, -inf}) {
    const auto text = ScalarValue(n).to_text();
    ASSERT_FALSE(text) << n;
    EXPECT_EQ(text.error().kind(), DomainErrorKind::InvalidVariableValue);
    EXPECT_EQ(text.error().reason(), "number value must be finite");
  }
}

// A number may be written without a fraction: "5" and "5.0" both read as 5.0. 18446744073709551616
// is 2^64, one past the largest unsigned 64-bit integer, and must still arrive as a double, but
// 1e400 exceeds the double range and is refused instead of becoming infinity. Surrounding space,
// tab, CR and LF are skipped; a vertical tab is not JSON whitespace.
TEST(ScalarValueText, ParseReadsOneValueOfTheDeclaredType) {
  const struct {
    VariableType type;
    std::string_view text;
    std::optional<ScalarValue> value;  // none: refused as Infrastructure
  } cases[] = {
      {VariableType::Number, "5", ScalarValue(5.0)},
      {VariableType::Number, "5.0", ScalarValue(5.0)},
      {VariableType::Number, "-12", ScalarValue(-12.0)},
      {VariableType::Number, "1e-6", ScalarValue(0.000001)},
      {VariableType::Number, "18446744073709551616", ScalarValue(18446744073709551616.0)},
      {VariableType::Number, " \t\r\n7 \n", ScalarValue(7.0)},
      {VariableType::String, R"("hi")", ScalarValue("hi")},
      {VariableType::String, R"( "a\"b\n\u00e9" )", ScalarValue("a\"b\n\xc3\xa9")},
      {VariableType::String, R"("")", ScalarValue("")},
      {VariableType::Boolean, "true", ScalarValue(true)},
      {VariableType::Boolean, "\nfalse\t", ScalarValue(false)},
      // Another JSON kind than the declared type.
      {VariableType::String, "5", std::nullopt},
      {VariableType::Number, R"("5")", std::nullopt},
      {VariableType::Number, "true", std::nullopt},
      {VariableType::Boolean, "1", std::nullopt},
      {VariableType::String, "null", std::nullopt},
      {VariableType::Number, "[1]", std::nullopt},
      // Not JSON, or more than one value.
      {VariableType::Boolean, "True", std::nullopt},
      {VariableType::String, "hi", std::nullopt},
      {VariableType::Number, "", std::nullopt},
      {VariableType::Number, "5 6", std::nullopt},
      {VariableType::Number, "5x", std::nullopt},
      {VariableType::Number, "NaN", std::nullopt},
      {VariableType::Number, "1e400", std::nullopt},
      {VariableType::Number, "\v5", std::nullopt},
      {VariableType::String, R"("a" "b")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = ScalarValue::parse(c.type, c.text);
    if (c.value) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
      EXPECT_EQ(*read, *c.value) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      // Only the kind is compared here; the wording is checked in the next test.
      EXPECT_EQ(read.error().kind(), DomainErrorKind::Infrastructure) << c.text;
    }
  }
}

TEST(ScalarValueText, ParseErrorCarriesTheReaderMessageAndPosition) {
  // Columns count from 1, so two leading spaces put the 5 at column 3.
  const auto wrong_kind = ScalarValue::parse(VariableType::String, "  5");
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().to_string(),
            "Infrastructure error: invalid type: integer `5`, expected a string at line 1 column 3");

  // The value ends at column 4 and the space is column 5, so the stray x is reported at column 6.
  const auto trailing = ScalarValue::parse(VariableType::Boolean, "true x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().to_string().find("trailing characters at line 1 column 6"), std::string::npos)
      << trailing.error().to_string();
}

// Equality is exact, so the text must carry enough digits: 0.1 + 0.2 is 0.30000000000000004, and a
// text of "0.3" would read back as another value.
TEST(ScalarValueText, WrittenTextReadsBackTheSameValue) {
  for (const ScalarValue& value :
       {ScalarValue(0.1 + 0.2), ScalarValue(-1.5e-300), ScalarValue(1.7976931348623157e308),
        ScalarValue(std::string("\x01q\"\\\xe2\x82\xac")), ScalarValue(true)}) {
    const auto text = value.to_text();
    ASSERT_TRUE(text);
    const auto back = ScalarValue::parse(value.kind(), *text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, value) << *text;
  }
}

}  // namespace
}  // namespace korvel::domain
