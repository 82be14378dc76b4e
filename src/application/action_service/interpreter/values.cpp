/*
 * Turns run values into text, fits them to variable types and compares them. A comparison picks
 * its path by the kinds of both sides: when only one side is a text, it is read as the other
 * side's kind, while two texts are compared exactly as they stand. Both readers return nothing for
 * a text they cannot read, and the comparison is then false whatever the operator. The functions
 * share no state and rely on a ScalarValue being a string, a boolean or a number.
 */
#include "application/action_service/interpreter/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "application/action_service/interpreter/log_target.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::application::action_service::interpreter {

namespace {

using domain::ComparisonOp;
using domain::ScalarValue;

// Rebuilds the positional form from the digits and the exponent. 1500 arrives as 1.5e+03, so the
// digits are "15", point is 4 and two zeros are appended; 0.025 arrives as 2.5e-02, so point is -1
// and one zero goes between "0." and "25"; 2.5 has point 1 and is split after the "2".
std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The shortest round-trip digits as d.ddde±x, set again in positional form.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  // The sign is set aside so that only digits are counted below; negative zero keeps it and
  // becomes "-0".
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The point stands after `point` digits.
  const long point = 1L + exponent;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// A finite number read from a trimmed decimal text; nothing otherwise.
std::optional<double> read_number(std::string_view text) {
  text = support::text::trim(text);
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading plus, so it is removed here. A second sign is refused, or "+-5"
  // would read as -5.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "5 kg" fails; "1e999" fails as out of range.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan", which are no numbers here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// "true" or "false" after trimming, ASCII letters in any case.
std::optional<bool> parse_bool_text(std::string_view text) {
  text = support::text::trim(text);
  if (text.size() != 4 && text.size() != 5) return std::nullopt;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

bool compare_numbers(double l, ComparisonOp op, double r) {
  switch (op) {
    case ComparisonOp::Eq: return l == r;
    // With NaN on either side this is true, while the other operators all give false.
    case ComparisonOp::NotEq: return !(l == r);
    case ComparisonOp::Gt: return l > r;
    case ComparisonOp::Gte: return l >= r;
    case ComparisonOp::Lt: return l < r;
    case ComparisonOp::Lte: return l <= r;
  }
  return false;
}

// Texts and booleans have no order.
template <class T>
bool compare_unordered(const T& l, ComparisonOp op, const T& r) {
  if (op == ComparisonOp::Eq) return l == r;
  if (op == ComparisonOp::NotEq) return l != r;
  return false;
}

// The result is false for NotEq as well, so a number and a boolean are not even reported as
// different.
bool mismatch(const ScalarValue& left, const ScalarValue& right) {
  KLOG(warn, log_target, "Type mismatch between Value Sources, condition is false",
       {{"left", domain::debug_text(left)}, {"right", domain::debug_text(right)}});
  return false;
}

}  // namespace

std::string scalar_to_text(const ScalarValue& value) {
  if (const auto* text = value.as_string()) return *text;
  if (const auto* boolean = value.as_boolean()) return *boolean ? "true" : "false";
  return number_text(*value.as_number());
}

std::optional<ScalarValue> fit_scalar_to_type(const ScalarValue& value, domain::VariableType type) {
  switch (type) {
    case domain::VariableType::String:
      return ScalarValue(scalar_to_text(value));
    case domain::VariableType::Number:
      // No text is parsed here: the text "5" does not fit a number variable, although it compares
      // equal to the number 5.
      if (const auto* n = value.as_number(); n && std::isfinite(*n)) return value;
      return std::nullopt;
    case domain::VariableType::Boolean:
      if (value.as_boolean()) return value;
      return std::nullopt;
  }
  return std::nullopt;
}

bool compare_values(const ScalarValue& left, ComparisonOp op, const ScalarValue& right) {
  if (const auto* l = left.as_string()) {
    if (const auto* r = right.as_string()) return compare_unordered(*l, op, *r);
    if (const auto* r = right.as_number()) {
      const auto read = read_number(*l);
      // An unreadable text gives false even for NotEq: "abc" against 5 counts neither as equal nor
      // as unequal.
      return read && compare_numbers(*read, op, *r);
    }
    // Only a boolean can be left on the right, which the dereference below depends on.
    const auto read = parse_bool_text(*l);
    return read && compare_unordered(*read, op, *right.as_boolean());
  }
  if (const auto* l = left.as_number()) {
    if (const auto* r = right.as_string()) {
      const auto read = read_number(*r);
      return read && compare_numbers(*l, op, *read);
    }
    if (const auto* r = right.as_number()) return compare_numbers(*l, op, *r);
    return mismatch(left, right);
  }
  const bool l = *left.as_boolean();
  if (const auto* r = right.as_string()) {
    const auto read = parse_bool_text(*r);
    return read && compare_unordered(l, op, *read);
  }
  if (const auto* r = right.as_boolean()) return compare_unordered(l, op, *r);
  return mismatch(left, right);
}

}  // namespace korvel::application::action_service::interpreter
