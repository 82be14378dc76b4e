/*
 * Checks how two scalar values are compared, how one is written as text and when one fits a
 * declared variable type. The comparison table runs each pair under a log capture, so the result
 * and the presence of a mismatch warning are checked together. The text and fitting tests call
 * their functions directly and need no shared set-up.
 */
#include "application/action_service/interpreter/values.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log/capture.hpp"

namespace korvel::application::action_service::interpreter {
namespace {

using domain::ComparisonOp;
using domain::ScalarValue;
using Op = ComparisonOp;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct CompareCase {
  const char* name;
  ScalarValue left;
  Op op;
  ScalarValue right;
  bool expected;
  // Set only where a number meets a boolean; the other rows expect no warning, even when the
  // result is false.
  bool mismatch = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure instead
// of the bytes of the struct.
void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }

class CompareValues : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareValues, GivesTheRuleOfTheKindsAndWarnsOnlyOnNumberAgainstBoolean) {
  const auto& c = GetParam();
  // The capture must exist before the comparison, or the warning counted below would not be
  // recorded.
  support::log::ScopedCapture capture;
  EXPECT_EQ(compare_values(c.left, c.op, c.right), c.expected);
  EXPECT_EQ(capture.find("Type mismatch between Value Sources, condition is false").size(), c.mismatch ? 1U : 0U);
}

// Against a number, text is trimmed and read as a number: 1e1 is 10, so 9 is less. Text that gives
// no finite number makes the comparison false whatever the operator in these rows, so the text NaN
// is not even unequal to 1, while a real NaN is. Ordering two texts or two booleans gives false
// here. Numbers are compared without tolerance: 0.1 + 0.2 is slightly above 0.3.
INSTANTIATE_TEST_SUITE_P(
    Table, CompareValues,
    ::testing::Values(
        CompareCase{"text 10 eq number 10", ScalarValue("10"), Op::Eq, ScalarValue(10.0), true},
        CompareCase{"blanked text 10 gt 9", ScalarValue(" 10\t"), Op::Gt, ScalarValue(9.0), true},
        CompareCase{"number against text on the right", ScalarValue(9.0), Op::Lt, ScalarValue("1e1"), true},
        CompareCase{"letters eq 1", ScalarValue("abc"), Op::Eq, ScalarValue(1.0), false},
        CompareCase{"empty text eq 0", ScalarValue(""), Op::Eq, ScalarValue(0.0), false},
        CompareCase{"text inf gt 1", ScalarValue("inf"), Op::Gt, ScalarValue(1.0), false},
        CompareCase{"text nan noteq 1", ScalarValue("NaN"), Op::NotEq, ScalarValue(1.0), false},
        CompareCase{"signed text", ScalarValue("+2.5"), Op::Eq, ScalarValue(2.5), true},
        CompareCase{"text TRUE eq true", ScalarValue("TRUE"), Op::Eq, ScalarValue(true), true},
        CompareCase{"blanked false noteq true", ScalarValue(" false "), Op::NotEq, ScalarValue(true), true},
        CompareCase{"yes eq true", ScalarValue("yes"), Op::Eq, ScalarValue(true), false},
        CompareCase{"true gt false", ScalarValue(true), Op::Gt, ScalarValue(false), false},
        CompareCase{"a lt b", ScalarValue("a"), Op::Lt, ScalarValue("b"), false},
        CompareCase{"a noteq A", ScalarValue("a"), Op::NotEq, ScalarValue("A"), true},
        CompareCase{"1 eq true", ScalarValue(1.0), Op::Eq, ScalarValue(true), false, true},
        CompareCase{"true noteq 1", ScalarValue(true), Op::NotEq, ScalarValue(1.0), false, true},
        CompareCase{"0.1+0.2 eq 0.3", ScalarValue(0.1 + 0.2), Op::Eq, ScalarValue(0.3), false},
        CompareCase{"-0 eq 0", ScalarValue(-0.0), Op::Eq, ScalarValue(0.0), true},
        CompareCase{"NaN eq NaN", ScalarValue(nan), Op::Eq, ScalarValue(nan), false},
        CompareCase{"NaN noteq 1", ScalarValue(nan), Op::NotEq, ScalarValue(1.0), true},
        CompareCase{"NaN gte NaN", ScalarValue(nan), Op::Gte, ScalarValue(nan), false},
        CompareCase{"1 lte NaN", ScalarValue(1.0), Op::Lte, ScalarValue(nan), false},
        CompareCase{"2 gte 2", ScalarValue(2.0), Op::Gte, ScalarValue(2.0), true}));

struct TextCase {
  double number;
  const char* text;
};

TEST(ScalarToText, WritesShortestDigitsInPositionalForm) {
  // The digits are the fewest that read back as the same double, and no exponent is used: 1e21
  // becomes a one and 21 zeros. Negative zero keeps its sign.
  const std::vector<TextCase> cases{
      {3, "3"}, {2.5, "2.5"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"},
      {-0.0, "-0"}, {-12.75, "-12.75"}, {nan, "NaN"}, {inf, "inf"}, {-inf, "-inf"}, {123456789012.5, "123456789012.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_to_text(ScalarValue(c.number)), c.text) << c.text;
  EXPECT_EQ(scalar_to_text(ScalarValue(true)), "true");
  EXPECT_EQ(scalar_to_text(ScalarValue("{{y}}")), "{{y}}");
}

TEST(FitScalarToType, StringTakesAnyTextNumberOnlyFiniteBooleanOnlyBoolean) {
  using T = domain::VariableType;
  EXPECT_EQ(fit_scalar_to_type(ScalarValue(3.0), T::String), ScalarValue("3"));
  EXPECT_EQ(fit_scalar_to_type(ScalarValue(true), T::String), ScalarValue("true"));
  // Number and boolean types try no conversion: the text 42 is not parsed, and the number 1 is not
  // taken as true. An empty result means that the value does not fit.
  EXPECT_EQ(fit_scalar_to_type(ScalarValue("42"), T::Number), std::nullopt);
  EXPECT_EQ(fit_scalar_to_type(ScalarValue(nan), T::Number), std::nullopt);
  EXPECT_EQ(fit_scalar_to_type(ScalarValue(4.0), T::Number), ScalarValue(4.0));
  EXPECT_EQ(fit_scalar_to_type(ScalarValue(1.0), T::Boolean), std::nullopt);
  EXPECT_EQ(fit_scalar_to_type(ScalarValue(false), T::Boolean), ScalarValue(false));
}

}  // namespace
}  // namespace korvel::application::action_service::interpreter
