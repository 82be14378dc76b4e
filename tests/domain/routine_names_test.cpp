/*
 * Runs three text rules over one table of inputs and compares the outcome with either the cleaned
 * text or the exact error text. A row names its rule, so names, keys and parameter names share the
 * same loop. The rows also fix the order of the checks: trimming comes before the length and
 * content rules, which is why a lone tab as a key is reported as missing and not as whitespace.
 */
#include "domain/routine_names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace korvel::domain {
namespace {

struct Case {
  std::string what;
  // The signature lets the three validators sit in one column of the table.
  std::function<Result<std::string>(std::string_view)> rule;
  std::string input;
  // The cleaned text, or the error's display text.
  std::string outcome;
  // Kept apart from the outcome, since a string alone can't tell a cleaned text from an error
  // text.
  bool passes;
};

// Counts units, not bytes: 80 times a two-byte "é" gives 160 bytes. A count of zero or less gives
// an empty string.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(RoutineNames, NamesKeysAndParameterNamesFollowTheirRules) {
  const auto name = validate_routine_name;
  const auto key = validate_param_key;
  const auto param = validate_param_name;
  // "é" is two bytes and one character: the limits count characters.
  const std::vector<Case> cases{
      {"name trimmed", name, "  Fade in \t", "Fade in", true},
      {"name of 80", name, repeat("\u00e9", 80), repeat("\u00e9", 80), true},
      {"name of 81", name, repeat("\u00e9", 81), "Invalid routine name: name must be at most 80 characters", false},
      {"name of spaces", name, " \u00a0 ", "Routine name is required", false},
      {"name with a control", name, "a\x7f" "b", "Invalid routine name: name must not contain control characters",
       false},
      {"key trimmed", key, "  speed  ", "speed", true},
      {"key of 60", key, repeat("\u00e9", 60), repeat("\u00e9", 60), true},
      {"key of 61", key, repeat("k", 61), "Invalid routine parameter: key must be at most 60 characters", false},
      {"dot before space", key, "a. b",
       "Invalid routine parameter: key must not contain a dot; it would make the reference address ambiguous", false},
      {"inner space", key, "a b", "Invalid routine parameter: key must not contain whitespace or control characters",
       false},
      {"inner wide space", key, "a\u3000b",
       "Invalid routine parameter: key must not contain whitespace or control characters", false},
      {"key with a control", key, "a\xc2\x85" "b",
       "Invalid routine parameter: key must not contain whitespace or control characters", false},
      {"missing key", key, "\t", "Invalid routine parameter: parameter key is missing", false},
      {"parameter name trimmed, no limit", param, fmt::format(" {} ", repeat("n", 200)), repeat("n", 200), true},
      {"parameter name with a tab", param, "Sp\teed",
       "Invalid routine parameter: name must not contain control characters", false},
      {"missing parameter name", param, "  ", "Invalid routine parameter: parameter name is required", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = c.rule(c.input);
    // A wrong verdict ends the whole test, so later rows don't run; the message shows what the
    // rule really returned.
    ASSERT_EQ(result.has_value(), c.passes) << (result ? *result : result.error().to_string());
    EXPECT_EQ(result ? *result : result.error().to_string(), c.outcome);
  }
}

}  // namespace
}  // namespace korvel::domain
