/*
 * Turns already parsed values into doubles, booleans, strings and enumeration indices. Each reader
 * tests the value's kind before it calls the matching accessor, and a mismatch becomes an error
 * that names the expected type and has no position. Enumerations go through read_variant, which
 * takes the name out of either accepted form and has variant_index look it up; the caller casts
 * the resulting index to the enumeration.
 */
#include "support/json/readers.hpp"

#include <fmt/format.h>

namespace korvel::support::json {

Read<double> read_f64(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::unsigned_integer:
      // Integers beyond 2^53 may lose their low digits here without an error: 9007199254740993
      // reads as 9007199254740992.
      return static_cast<double>(value.unsigned_integer());
    case Value::Kind::negative_integer:
      return static_cast<double>(value.negative_integer());
    case Value::Kind::floating:
      return value.floating();
    default:
      return std::unexpected(read_error(invalid_type(value, "f64")));
  }
}

Read<bool> read_bool(const Value& value) {
  if (!value.is_boolean()) {
    return std::unexpected(read_error(invalid_type(value, "a boolean")));
  }
  return value.boolean();
}

Read<std::string> read_text(const Value& value) {
  if (!value.is_string()) {
    return std::unexpected(read_error(invalid_type(value, "a string")));
  }
  return value.string();
}

Read<std::size_t> variant_index(std::string_view name, Names names) {
  // The match is exact, and the index found becomes the enumeration's value, so reordering the
  // names changes what a text reads as.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return i;
    }
  }
  return std::unexpected(read_error(unknown_variant(name, names)));
}

Read<std::size_t> read_variant(const Value& value, Names names) {
  if (value.is_string()) {
    return variant_index(value.string(), names);
  }
  if (value.is_object()) {
    const auto& members = value.object();
    // Refuses {} as well as two or more members, which also keeps the front() calls below off an
    // empty list.
    if (members.size() != 1) {
      return std::unexpected(read_error(invalid_value(value, "map with a single key")));
    }
    // The name is looked up before the payload is checked, so {"x": 1} with an undeclared x
    // reports the unknown variant, not the wrong payload type.
    auto index = variant_index(members.front().key, names);
    if (!index) {
      return index;
    }
    if (!members.front().value.is_null()) {
      return std::unexpected(read_error(invalid_type(members.front().value, "unit")));
    }
    return index;
  }
  return std::unexpected(read_error(invalid_type(value, "string or map")));
}

std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_length_expectation(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {}", name, element_count(fields));
}

}  // namespace korvel::support::json
