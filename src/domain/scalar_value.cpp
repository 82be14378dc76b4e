/*
 * Converts scalar values to JSON text and back, with the declared type deciding what is accepted.
 * Both directions rely on `expect_type`: writing uses it to refuse a number that is not finite,
 * reading uses it as the last check on the value built from the parsed document. Unreadable text
 * or a wrong JSON type is an Infrastructure error, while a failed type check is
 * InvalidVariableValue.
 */
#include "domain/scalar_value.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "support/json/messages.hpp"
#include "support/json/parse.hpp"
#include "support/json/write.hpp"

namespace korvel::domain {
namespace {
// Indexed by the enumerator's number, so the order must match VariableType and also the
// alternatives of ScalarValue::Value, whose index becomes the kind. A variant holding a double has
// index 1, which is Number and "number".
constexpr std::array<std::string_view, 3> variable_type_names{"string", "number", "boolean"};
}

std::string_view as_str(VariableType type) {
  return variable_type_names[static_cast<std::size_t>(type)];
}

Result<VariableType> variable_type_from_str(std::string_view text) {
  for (std::size_t i = 0; i < variable_type_names.size(); ++i) {
    if (variable_type_names[i] == text) return static_cast<VariableType>(i);
  }
  return std::unexpected(
      DomainError::invalid_variable_value(fmt::format("unknown variable type '{}'", text)));
}

Result<void> ScalarValue::expect_type(VariableType type) const {
  if (kind() != type) {
    return std::unexpected(DomainError::invalid_variable_value(
        fmt::format("expected {} value, got {} value", as_str(type), kind_name())));
  }
  // Reached only when the kinds match, so a non-null pointer means a Number was asked for.
  if (const double* n = as_number(); n && !std::isfinite(*n)) {
    return std::unexpected(DomainError::invalid_variable_value("number value must be finite"));
  }
  return {};
}

Result<std::string> ScalarValue::to_text() const {
  namespace json = support::json;
  if (const std::string* text = as_string()) {
    std::string out;
    // Two more for the quotation marks; escapes can still make the text longer.
    out.reserve(text->size() + 2);
    json::write_string(out, *text);
    return out;
  }
  if (const double* n = as_number()) {
    if (auto checked = expect_type(VariableType::Number); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    return json::format_f64(*n);
  }
  // Neither text nor number, so the value is a boolean and the pointer is not null.
  return std::string(*as_boolean() ? "true" : "false");
}

Result<ScalarValue> ScalarValue::parse(VariableType type, std::string_view text) {
  namespace json = support::json;
  auto document = json::parse(text);
  if (!document) {
    return std::unexpected(DomainError::infrastructure(document.error().to_string()));
  }
  const json::Value& value = *document;
  auto wrong_type = [&](std::string_view expected) {
    return std::unexpected(
        DomainError::infrastructure(value.error(json::invalid_type(value, expected)).to_string()));
  };

  std::optional<ScalarValue> read;
  switch (type) {
    case VariableType::String:
      if (!value.is_string()) return wrong_type("a string");
      read = ScalarValue(value.string());
      break;
    case VariableType::Number:
      // The reader keeps integers apart from floating numbers, so "5", "-5" and "5.0" arrive by
      // different cases and all become doubles. Integers beyond 2^53 may be rounded:
      // 9007199254740993 becomes 9007199254740992.
      switch (value.kind()) {
        case json::Value::Kind::unsigned_integer:
          read = ScalarValue(static_cast<double>(value.unsigned_integer()));
          break;
        case json::Value::Kind::negative_integer:
          read = ScalarValue(static_cast<double>(value.negative_integer()));
          break;
        case json::Value::Kind::floating:
          read = ScalarValue(value.floating());
          break;
        default:
          return wrong_type("f64");
      }
      break;
    case VariableType::Boolean:
      if (!value.is_boolean()) return wrong_type("a boolean");
      read = ScalarValue(value.boolean());
      break;
  }
  // Each case above either filled `read` with the declared kind or returned, so only a number that
  // is not finite can fail here.
  if (auto checked = read->expect_type(type); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::move(*read);
}

}  // namespace korvel::domain
