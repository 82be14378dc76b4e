#pragma once
// The stored forms that action settings hold for values: value-source references, typed operands,
// bare literals and conditions, and their strict readers. The readers work on the tree of the strict
// JSON reader, so repeated members, integer and fraction numbers and nulls are told apart exactly as
// written; a failure carries the reader's message and the position of the value at fault.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/json_value.hpp"
#include "domain/scalar_value.hpp"
#include "domain/step.hpp"
#include "support/json/value.hpp"

namespace korvel::application::action_service::compiler {

template <class T>
using ReadResult = std::expected<T, support::json::ParseError>;

// Arrays and objects nest at most this deep in a value that is read, the outermost counting as 1.
inline constexpr std::size_t max_read_depth = 127;

// {"group", "key", "args", "action"}, or the array of two to four of them in that order.
struct RawSourceRef {
  std::string group{};
  std::string key{};
  // Null when the stored reference has none.
  domain::JsonValue args{};
  std::optional<std::string> action{};
  friend bool operator==(const RawSourceRef&, const RawSourceRef&) = default;
};

// {"type": "string" | "number" | "bool" | "source", "value": ...}, the type also as {"source": null};
// or the array [type, value], the type then a plain text.
struct RawOperand {
  std::variant<std::string, double, bool, RawSourceRef> value{};
  friend bool operator==(const RawOperand&, const RawOperand&) = default;
};

// A bare literal first, else a tagged operand.
struct RawSetVariableValue {
  std::variant<domain::ScalarValue, RawOperand> value;
  friend bool operator==(const RawSetVariableValue&, const RawSetVariableValue&) = default;
};

struct RawCondition;

struct RawPredicate {
  RawSourceRef source{};
  domain::ComparisonOp op = domain::ComparisonOp::Eq;
  RawOperand operand{};
  friend bool operator==(const RawPredicate&, const RawPredicate&) = default;
};

struct RawAnd {
  std::vector<RawCondition> conditions;
  friend bool operator==(const RawAnd&, const RawAnd&) = default;
};

// {"type": "predicate", "source", "op", "operand"} or {"type": "and", "conditions": [...]}
struct RawCondition {
  std::variant<RawPredicate, RawAnd> node{};
  friend bool operator==(const RawCondition&, const RawCondition&) = default;
};

ReadResult<RawSourceRef> read_source_ref(const support::json::Value& value);
ReadResult<RawOperand> read_operand(const support::json::Value& value);
ReadResult<domain::ScalarValue> read_variable_value(const support::json::Value& value);
ReadResult<RawSetVariableValue> read_set_variable_value(const support::json::Value& value);
// The value's own nesting is not checked here: the caller bounds it when parsing.
ReadResult<RawCondition> read_condition(const support::json::Value& value);

// A whole text that holds one condition, with white space around it at most; nesting beyond
// max_read_depth fails.
ReadResult<RawCondition> parse_condition(std::string_view text);

// How deep arrays and objects nest inside the value: 0 for a scalar, 1 for a flat array or object.
std::size_t nesting_depth(const support::json::Value& value);

// "eq", "notEq", "gt", "gte", "lt", "lte".
std::optional<domain::ComparisonOp> comparison_op_from_name(std::string_view name);

}  // namespace korvel::application::action_service::compiler
