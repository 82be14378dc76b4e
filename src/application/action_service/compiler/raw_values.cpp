/*
 * Turns parsed JSON trees into the raw records of action settings, or into an error with a message
 * and a position. Conditions sit at the top: read_condition picks the form by its type and hands
 * the same object to read_predicate or read_and, which lead down to source references, operands
 * and, for nested groups, back to read_condition. The declared shapes decide which members are
 * required, and the readers depend on that when they dereference what they collected. Nothing is
 * shared between calls but constant tables, whose order carries meaning because names are turned
 * into indexes.
 */
#include "application/action_service/compiler/raw_values.hpp"

#include <array>
#include <utility>

#include "support/json/messages.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/parse.hpp"
#include "support/json/readers.hpp"
#include "support/json/record.hpp"

namespace korvel::application::action_service::compiler {
namespace {

namespace json = support::json;
using json::Value;

// The index of a name is cast to domain::ComparisonOp, so the order here has to follow the
// enumeration's.
constexpr std::array<std::string_view, 6> op_names{"eq", "notEq", "gt", "gte", "lt", "lte"};
// The index selects the case in read_operand_content: 0 text, 1 number, 2 flag, 3 source
// reference. Reordering the names means reordering the cases.
constexpr std::array<std::string_view, 4> operand_kinds{"string", "number", "bool", "source"};
constexpr std::array<std::string_view, 2> condition_kinds{"predicate", "and"};

std::unexpected<json::ParseError> fail(const Value& at, std::string message) {
  return std::unexpected(at.error(std::move(message)));
}

// The records of a stored value: members they do not know are skipped; a repeated member fails at
// its key, a missing one at the end of its object.
constexpr std::array<std::string_view, 4> source_ref_fields{"group", "key", "args", "action"};
// Given as an array, its first two elements are needed; the others take their defaults.
constexpr json::Shape source_ref_shape{"struct RawSourceRef", source_ref_fields, 0b0011, 2, json::Unknown::ignore,
                                       json::Overlong::fewer_in_array};
constexpr std::array<std::string_view, 2> operand_fields{"type", "value"};
constexpr json::Shape operand_shape{"internally tagged enum RawOperand", operand_fields, json::all_of(operand_fields),
                                    0, json::Unknown::ignore};
constexpr std::array<std::string_view, 3> predicate_fields{"source", "op", "operand"};
// The object's type member is not declared here: read_condition has already used it, and ignoring
// unknown members lets it pass. The same holds for and_shape.
constexpr json::Shape predicate_shape{"struct variant RawCondition::Predicate", predicate_fields,
                                      json::all_of(predicate_fields), 0, json::Unknown::ignore};
constexpr std::array<std::string_view, 1> and_fields{"conditions"};
constexpr json::Shape and_shape{"struct variant RawCondition::And", and_fields, json::all_of(and_fields), 0,
                                json::Unknown::ignore};

std::unexpected<json::ParseError> duplicate(const json::Member& member) {
  return std::unexpected(json::duplicate_error(member, true));
}

// The end of an object is where a missing member is noticed.
std::unexpected<json::ParseError> missing(const Value& object, std::string_view key) {
  return std::unexpected(json::missing_error(object, key, true));
}

// Hands each member of `object` that `shape` declares to `read(field, value)`, in the order in which
// they stand.
template <class Read>
json::ReadStatus read_members(const Value& object, const json::Shape& shape, Read&& read) {
  return json::read_struct(json::object_content(object), shape, true, std::forward<Read>(read));
}

ReadResult<std::string> read_string(const Value& value) {
  auto text = value.as_string();
  if (!text) {
    return std::unexpected(text.error());
  }
  return std::string(*text);
}

// Reads a tag name out of `names`; gives its index.
ReadResult<std::size_t> read_tag(const Value& value, json::Names names) {
  // The match is exact, letter case included: among op_names "gte" gives 3, while "GTE" fails with
  // the list of known names.
  auto text = value.as_string();
  if (!text) {
    return std::unexpected(text.error());
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) {
      return i;
    }
  }
  return fail(value, json::unknown_variant(*text, names));
}

// A tag name given as its text or as an object holding only that name, set to null.
ReadResult<std::size_t> read_named_tag(const Value& value, json::Names names) {
  // With operand_kinds, both "source" and {"source": null} give 3. An object with no member or
  // with two fails as a whole, {"source": 1} fails at the 1, and an unknown name fails at its key.
  if (value.is_string()) {
    return read_tag(value, names);
  }
  if (!value.is_object()) {
    return fail(value, json::invalid_type(value, "string or map"));
  }
  const auto& members = value.object();
  if (members.size() != 1) {
    return fail(value, json::invalid_value(value, "map with a single key"));
  }
  const json::Member& only = members.front();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == only.key) {
      if (!only.value.is_null()) {
        return fail(only.value, json::invalid_type(only.value, "unit"));
      }
      return i;
    }
  }
  return std::unexpected(json::ParseError{json::unknown_variant(only.key, names), only.key_position});
}

// Expects an index into operand_kinds, as read_tag and read_named_tag give it; the default case
// therefore stands for 3, the source reference.
ReadResult<RawOperand> read_operand_content(std::size_t kind, const Value& value) {
  switch (kind) {
    case 0: {
      auto text = read_string(value);
      if (!text) return std::unexpected(text.error());
      return RawOperand{std::move(*text)};
    }
    case 1: {
      // Its fault is placed at the value.
      auto number = json::read_f64(value);
      if (!number) return fail(value, std::move(number.error().message));
      return RawOperand{*number};
    }
    case 2: {
      auto flag = value.as_bool();
      if (!flag) return std::unexpected(flag.error());
      return RawOperand{*flag};
    }
    default: {
      auto source = read_source_ref(value);
      if (!source) return std::unexpected(source.error());
      return RawOperand{std::move(*source)};
    }
  }
}

// Members may stand in any order, and the first one that cannot be read ends the reading with its
// own error.
ReadResult<RawPredicate> read_predicate(const Value& object) {
  std::optional<RawSourceRef> source;
  std::optional<domain::ComparisonOp> op;
  std::optional<RawOperand> operand;
  auto read = read_members(object, predicate_shape, [&](std::size_t field, const Value& value) -> json::ReadStatus {
    if (field == 0) {
      auto read = read_source_ref(value);
      if (!read) return std::unexpected(read.error());
      source = std::move(*read);
    } else if (field == 1) {
      auto index = read_tag(value, op_names);
      if (!index) return std::unexpected(index.error());
      op = static_cast<domain::ComparisonOp>(*index);
    } else {
      auto read = read_operand(value);
      if (!read) return std::unexpected(read.error());
      operand = std::move(*read);
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // All three are set by now, since predicate_shape requires them and a missing one has failed
  // above. Making a field optional in the shape would call for a check here.
  return RawPredicate{std::move(*source), *op, std::move(*operand)};
}

// Only notes where the conditions stand while the members are walked, and reads them afterwards,
// so a repeated member is reported before a fault inside an element. An empty array gives a group
// without conditions.
ReadResult<RawAnd> read_and(const Value& object) {
  const Value* conditions = nullptr;
  auto read = read_members(object, and_shape, [&](std::size_t, const Value& value) -> json::ReadStatus {
    conditions = &value;
    return {};
  });
  if (!read) return std::unexpected(read.error());
  auto elements = conditions->as_array();
  if (!elements) return std::unexpected(elements.error());
  RawAnd result;
  result.conditions.reserve(elements->size());
  for (const auto& element : *elements) {
    // Recurses through read_condition, one round for each nested group; the depth of the parsed
    // text is what limits it.
    auto read = read_condition(element);
    if (!read) return std::unexpected(read.error());
    result.conditions.push_back(std::move(*read));
  }
  return result;
}

}  // namespace

// Uses the same table as read_tag, so both accept the same names, but an unknown name gives
// nothing instead of an error: "lt" gives the operator at index 4, "==" gives none.
std::optional<domain::ComparisonOp> comparison_op_from_name(std::string_view name) {
  for (std::size_t i = 0; i < op_names.size(); ++i) {
    if (op_names[i] == name) {
      return static_cast<domain::ComparisonOp>(i);
    }
  }
  return std::nullopt;
}

// Arrays and objects are brought into one content form, so a single callback serves both, the
// field index being the position in source_ref_fields. The array ["g", "k"] gives group "g" and
// key "k", with args null and action unset.
ReadResult<RawSourceRef> read_source_ref(const Value& value) {
  json::ConstContent content;
  if (value.is_array()) {
    content.whole = &value;
    content.elements = value.array();
    content.array = true;
  } else {
    auto members = value.as_object(source_ref_shape.description);
    if (!members) {
      return std::unexpected(members.error());
    }
    content = json::object_content(value);
  }
  RawSourceRef result;
  const Value* args = nullptr;
  auto read = json::read_struct(content, source_ref_shape, true, [&](std::size_t field, const Value& member) -> json::ReadStatus {
    // The args may hold any JSON value. They are only noted here and converted once the whole
    // reference has been read, so a failing reference costs no conversion.
    if (field == 2) {
      args = &member;
      return {};
    }
    // An action written as null counts the same as one left out.
    if (field == 3 && member.is_null()) return {};
    auto text = read_string(member);
    if (!text) return std::unexpected(text.error());
    if (field == 0) {
      result.group = std::move(*text);
    } else if (field == 1) {
      result.key = std::move(*text);
    } else {
      result.action = std::move(*text);
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (args != nullptr) {
    result.args = json::to_nlohmann(*args);
  }
  return result;
}

ReadResult<RawOperand> read_operand(const Value& value) {
  if (value.is_array()) {
    // The type, then the value read by it.
    const auto& elements = value.array();
    if (elements.empty()) {
      return fail(value, json::invalid_length(0, "adjacently tagged enum RawOperand"));
    }
    // Inside an array the type must be plain text; the {"source": null} form is taken only in the
    // object form below.
    if (!elements[0].is_string()) {
      return fail(elements[0], json::invalid_type(elements[0], "variant identifier"));
    }
    auto kind = read_tag(elements[0], operand_kinds);
    if (!kind) return std::unexpected(kind.error());
    if (elements.size() < 2) {
      return fail(value, json::invalid_length(elements.size(), "adjacently tagged enum RawOperand"));
    }
    auto content = read_operand_content(*kind, elements[1]);
    if (!content) return std::unexpected(content.error());
    // Checked last, so the value's own fault comes first: ["number", "x", 1] fails at "x", while
    // ["number", 1, 2] fails for its length.
    if (elements.size() > 2) {
      return fail(value, json::invalid_length(elements.size(), "fewer elements in array"));
    }
    return std::move(*content);
  }
  auto members = value.as_object(operand_shape.description);
  if (!members) {
    return std::unexpected(members.error());
  }
  // The value may stand before its type: it waits until the type is known.
  std::optional<std::size_t> kind;
  const Value* pending = nullptr;
  std::optional<RawOperand> result;
  auto read = read_members(value, operand_shape, [&](std::size_t field, const Value& member) -> json::ReadStatus {
    if (field == 0) {
      auto index = read_named_tag(member, operand_kinds);
      if (!index) return std::unexpected(index.error());
      kind = *index;
      // With the type first there is nothing to read yet, and the value member does the work when
      // it comes. For {"value": 5, "type": "number"} the 5 is already pending, so the type member
      // goes on to read it as kind 1.
      if (pending == nullptr) return {};
    } else if (!kind) {
      pending = &member;
      return {};
    } else {
      pending = &member;
    }
    auto content = read_operand_content(*kind, *pending);
    if (!content) return std::unexpected(content.error());
    result = std::move(*content);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // operand_shape requires both members, and whichever comes second has filled the result.
  return std::move(*result);
}

// Takes bare scalars only: null, arrays and objects fail here, which is what lets
// read_set_variable_value go on to the tagged form.
ReadResult<domain::ScalarValue> read_variable_value(const Value& value) {
  if (value.is_string()) {
    return domain::ScalarValue(value.string());
  }
  if (value.is_number()) {
    return domain::ScalarValue(*json::read_f64(value));
  }
  if (value.is_boolean()) {
    return domain::ScalarValue(value.boolean());
  }
  return fail(value, "data did not match any variant of untagged enum RawVariableValue");
}

// A scalar is settled by the first attempt, so read_operand sees just null, arrays and objects: 5
// becomes a literal, {"type": "number", "value": 5} an operand. When both attempts fail, their own
// messages give way to one general message placed at the whole value.
ReadResult<RawSetVariableValue> read_set_variable_value(const Value& value) {
  if (auto literal = read_variable_value(value)) {
    return RawSetVariableValue{std::move(*literal)};
  }
  if (auto operand = read_operand(value)) {
    return RawSetVariableValue{std::move(*operand)};
  }
  return fail(value, "data did not match any variant of untagged enum RawSetVariableValue");
}

ReadResult<RawCondition> read_condition(const Value& value) {
  auto members = value.as_object("internally tagged enum RawCondition");
  if (!members) {
    return std::unexpected(members.error());
  }
  std::optional<std::size_t> kind;
  // The type is looked for first because it may stand after the members whose reading depends on
  // it. The loop runs on past a match so that a second type is noticed, and the type is taken as
  // plain text only.
  for (const auto& member : *members) {
    if (member.key == "type") {
      if (kind) return duplicate(member);
      auto index = read_tag(member.value, condition_kinds);
      if (!index) return std::unexpected(index.error());
      kind = *index;
    }
  }
  if (!kind) return missing(value, "type");
  if (*kind == 0) {
    auto predicate = read_predicate(value);
    if (!predicate) return std::unexpected(predicate.error());
    return RawCondition{std::move(*predicate)};
  }
  auto group = read_and(value);
  if (!group) return std::unexpected(group.error());
  return RawCondition{std::move(*group)};
}

ReadResult<RawCondition> parse_condition(std::string_view text) {
  // The limit also bounds the recursion of read_condition and read_and. Each nested group uses two
  // levels, one for its object and one for its conditions array.
  auto parsed = json::parse(text, json::ParseOptions{.max_depth = max_read_depth});
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  return read_condition(*parsed);
}

// Walks with its own stack instead of recursion, so a deeply nested value does not use up the call
// stack. The level of a value is the number of containers around it: in {"a": [1]} the object at
// level 0 gives 1, the array at level 1 gives 2, and the scalar adds nothing, so the result is 2.
std::size_t nesting_depth(const Value& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    // Copies the entry out, since pop_back destroys it and the pushes below may move the stack's
    // storage.
    auto [at, level] = pending.back();
    pending.pop_back();
    if (at->is_array()) {
      deepest = std::max(deepest, level + 1);
      for (const auto& child : at->array()) pending.emplace_back(&child, level + 1);
    } else if (at->is_object()) {
      deepest = std::max(deepest, level + 1);
      for (const auto& member : at->object()) pending.emplace_back(&member.value, level + 1);
    }
  }
  return deepest;
}

}  // namespace korvel::application::action_service::compiler
