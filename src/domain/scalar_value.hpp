#pragma once
// The scalar value of global variables and of the values an action run keeps.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "domain/result.hpp"

namespace korvel::domain {

// The declared type of a global variable, and the kind of a ScalarValue.
enum class VariableType : std::uint8_t { String, Number, Boolean };

// "string", "number", "boolean".
std::string_view as_str(VariableType type);

// Exactly one of the three names, case-sensitive; anything else is InvalidVariableValue with the
// reason "unknown variable type '<text>'".
Result<VariableType> variable_type_from_str(std::string_view text);

class ScalarValue {
 public:
  using Value = std::variant<std::string, double, bool>;

  // Explicit constructors only: a text literal must never silently become a boolean.
  explicit ScalarValue(std::string text) : value_(std::move(text)) {}
  explicit ScalarValue(std::string_view text) : value_(std::string(text)) {}
  explicit ScalarValue(const char* text) : value_(std::string(text)) {}
  explicit ScalarValue(double number) : value_(number) {}
  explicit ScalarValue(bool boolean) : value_(boolean) {}

  static ScalarValue string(std::string text) { return ScalarValue(std::move(text)); }
  static ScalarValue number(double number) { return ScalarValue(number); }
  static ScalarValue boolean(bool boolean) { return ScalarValue(boolean); }

  VariableType kind() const { return static_cast<VariableType>(value_.index()); }
  // "string", "number" or "boolean".
  std::string_view kind_name() const { return as_str(kind()); }

  const Value& value() const { return value_; }
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  const double* as_number() const { return std::get_if<double>(&value_); }
  const bool* as_boolean() const { return std::get_if<bool>(&value_); }

  // Whether the value may be held by a variable of `type`: the kinds must match ("expected number
  // value, got boolean value") and a number must be finite ("number value must be finite"). Both
  // failures are InvalidVariableValue.
  Result<void> expect_type(VariableType type) const;

  // The value written as JSON, the form in which a global variable's value is stored: a string
  // literal, a number in its shortest round-trip form ("5.0", "0.1", "1e16", "1e-6"), or true/false.
  // A number that is not finite fails as expect_type says.
  Result<std::string> to_text() const;

  // Reads a stored text back: exactly one JSON value of the declared type, optionally surrounded by
  // JSON white space. Invalid JSON, a value of another JSON type or text after the value is
  // Infrastructure carrying the JSON reader's error with its position; the value read then goes
  // through expect_type.
  static Result<ScalarValue> parse(VariableType type, std::string_view text);

  friend bool operator==(const ScalarValue&, const ScalarValue&) = default;

 private:
  Value value_;
};

}  // namespace korvel::domain
