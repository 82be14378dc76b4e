#pragma once
// The value rules of runs: the text of a value, fitting a value to a variable's type and comparing
// two values.

#include <optional>
#include <string>

#include "domain/scalar_value.hpp"
#include "domain/step.hpp"

namespace korvel::application::action_service::interpreter {

// A text as it is; "true"/"false"; a number in its shortest round-trip digits in plain positional
// notation, never with an exponent and without a point when integral ("3", "2.5", "0.0000001",
// "-0"); "NaN", "inf", "-inf".
std::string scalar_to_text(const domain::ScalarValue& value);

// A string variable takes any value as its text; a number one only a finite number; a boolean one
// only a boolean.
std::optional<domain::ScalarValue> fit_scalar_to_type(const domain::ScalarValue& value, domain::VariableType type);

// Compares left `op` right. Texts are equal or not (no order); numbers exactly as doubles (NaN is
// never equal and never ordered); booleans equal or not. A text against a number or boolean is read
// as one (trimmed; a text that does not read makes the comparison false). A number against a boolean
// is false and logs a type mismatch.
bool compare_values(const domain::ScalarValue& left, domain::ComparisonOp op, const domain::ScalarValue& right);

}  // namespace korvel::application::action_service::interpreter
