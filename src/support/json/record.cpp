/*
 * Prepares a value for read_struct, which walks the resulting content, and builds the errors that
 * walk can return. record_content accepts an object or an array, while object_content takes a
 * value already known to be an object. Both return views into the value rather than copies, so the
 * value must outlive the content and its member or element list must not be resized meanwhile.
 */
#include "support/json/record.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace korvel::support::json {

namespace {

// Without a known position the error is still returned, just with none attached, even when the
// caller asked for one.
ParseError maybe_at(bool located, Position where, std::string message) {
  ParseError e{std::move(message), std::nullopt};
  if (located && where.known()) {
    e.position = where;
  }
  return e;
}

}  // namespace

std::expected<Content, ParseError> record_content(Value& value, std::string_view description, bool located) {
  Content content;
  content.whole = &value;
  if (value.is_object()) {
    content.members = value.object();
  } else if (value.is_array()) {
    content.elements = value.array();
    // An empty array and an empty object both leave their spans empty, so this flag alone tells
    // read_struct which form was given.
    content.array = true;
  } else {
    return std::unexpected(maybe_at(located, value.end(), invalid_type(value, description)));
  }
  return content;
}

// The kind is not tested here, so the caller must have done so; `array` stays false, which sends
// read_struct down the object path.
ConstContent object_content(const Value& object) {
  ConstContent content;
  content.whole = &object;
  content.members = object.object();
  return content;
}

ParseError duplicate_error(const Member& member, bool located) {
  return maybe_at(located, member.key_position, duplicate_field(member.key));
}

// Takes no `located`: an undeclared member is reported without a position even in a located read.
ParseError unknown_error(std::string_view key, const Shape& shape) {
  return ParseError{unknown_field(key, shape.fields), std::nullopt};
}

ParseError missing_error(const Value& whole, std::string_view field, bool located) {
  return maybe_at(located, whole.end(), missing_field(field));
}

// The text names the full field count, not the minimum: one element for three fields with a
// minimum of two gives "invalid length 1, expected ... with 3 elements".
ParseError too_short_error(const Value& whole, std::size_t elements, const Shape& shape, bool located) {
  return maybe_at(located, whole.end(),
                  invalid_length(elements, fmt::format("{} with {}", shape.description,
                                                       element_count(shape.fields.size()))));
}

ParseError too_long_error(const Value& whole, std::size_t elements, const Shape& shape, bool located) {
  // Only the sequence wording names the count: three elements for two fields give "expected 2
  // elements in sequence".
  auto expected = shape.overlong == Overlong::fewer_in_array
                      ? std::string("fewer elements in array")
                      : fmt::format("{} in sequence", element_count(shape.fields.size()));
  return maybe_at(located, whole.end(), invalid_length(elements, expected));
}

}  // namespace korvel::support::json
