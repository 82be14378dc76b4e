#pragma once
// Strict reading of records from the strict reader's value tree: the members of an object, or the
// elements of an array form, matched to the declared fields of a struct and handed to the caller's
// field reader in the order in which they stand, so that the first fault is the one reported.
// Repeated, undeclared and missing members fail with the texts every reader shares
// ("duplicate field `a`", "unknown field `x`, expected `a` or `b`", "missing field `a`").
//
// `located` errors carry the place of the fault in the text (a repeated member at its key, a missing
// one at the end of its object); others carry none.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "support/json/messages.hpp"
#include "support/json/value.hpp"

namespace korvel::support::json {

using ReadStatus = std::expected<void, ParseError>;

// What a member that the struct does not declare does to the read.
enum class Unknown : std::uint8_t { refuse, ignore };
// How too long an array form is reported: "expected 2 elements in sequence" (messages read from a
// frame) or "expected fewer elements in array" (records read from a value already parsed).
enum class Overlong : std::uint8_t { in_sequence, fewer_in_array };

// The declared members of a struct: one alternative of a tagged union, or a record.
struct Shape {
  std::string_view description;  // "struct variant ClientEvent::Press", "struct SetBoardIdPayload"
  Names fields;                  // in declaration order, at most 32
  std::uint32_t required;        // bit i set: fields[i] must be given in the object form
  std::size_t array_minimum;     // elements the array form must hold
  Unknown unknown;
  Overlong overlong = Overlong::in_sequence;
};

// Every field required, in both forms.
constexpr std::uint32_t all_of(Names fields) { return (std::uint32_t{1} << fields.size()) - 1; }

// The content of a struct: the members of its object (one of them, the tag, possibly left out), or
// the elements of its array form. `V` is Value for readers that take values out of the tree, const
// Value for readers that only look.
template <class V>
struct ContentOf {
  using MemberType = std::conditional_t<std::is_const_v<V>, const Member, Member>;

  const Value* whole = nullptr;  // the object or array, whose end marks missing members
  std::span<MemberType> members;
  std::size_t skip = std::numeric_limits<std::size_t>::max();  // index of the tag among `members`
  std::span<V> elements;
  bool array = false;
};
using Content = ContentOf<Value>;
using ConstContent = ContentOf<const Value>;

// The content of an untagged record (an object or an array), or the error
// "invalid type: ..., expected <description>" (at the value's end when located).
std::expected<Content, ParseError> record_content(Value& value, std::string_view description, bool located);
// The members of a value known to be an object.
ConstContent object_content(const Value& object);

// Reads a struct's content: every declared member goes to `read(field index, value)` in the order in
// which it stands. In the object form a repeated member fails with "duplicate field", an undeclared
// one with "unknown field" or is skipped, and a required member still absent at the end fails with
// "missing field" (the first in declaration order). In the array form the elements are the members
// in declaration order; too few fail with "invalid length n, expected <description> with k elements"
// once the elements present are read, too many likewise with the shape's overlong text.
template <class V, class Read>
ReadStatus read_struct(const ContentOf<V>& content, const Shape& shape, bool located, Read&& read);

// Reads an untagged record into a fresh `Record`, without positions: `read(record, field index,
// value)` reads each member.
template <class Record, class Read>
std::expected<Record, ParseError> read_record(Value& value, const Shape& shape, Read&& read);

// The failures of a struct read, for readers that meet them on their own (a repeated tag member).
ParseError duplicate_error(const Member& member, bool located);
ParseError unknown_error(std::string_view key, const Shape& shape);
ParseError missing_error(const Value& whole, std::string_view field, bool located);
ParseError too_short_error(const Value& whole, std::size_t elements, const Shape& shape, bool located);
ParseError too_long_error(const Value& whole, std::size_t elements, const Shape& shape, bool located);

// ---- implementation of the templates

template <class V, class Read>
ReadStatus read_struct(const ContentOf<V>& content, const Shape& shape, bool located, Read&& read) {
  const std::size_t count = shape.fields.size();
  if (content.array) {
    const std::size_t n = content.elements.size();
    for (std::size_t i = 0; i < n && i < count; ++i) {
      if (auto r = read(i, content.elements[i]); !r) {
        return r;
      }
    }
    if (n < shape.array_minimum) {
      return std::unexpected(too_short_error(*content.whole, n, shape, located));
    }
    if (n > count) {
      return std::unexpected(too_long_error(*content.whole, n, shape, located));
    }
    return {};
  }
  std::uint32_t seen = 0;
  for (std::size_t m = 0; m < content.members.size(); ++m) {
    if (m == content.skip) {
      continue;
    }
    auto& member = content.members[m];
    std::size_t field = 0;
    while (field < count && shape.fields[field] != member.key) {
      ++field;
    }
    if (field == count) {
      if (shape.unknown == Unknown::refuse) {
        return std::unexpected(unknown_error(member.key, shape));
      }
      continue;
    }
    const std::uint32_t bit = std::uint32_t{1} << field;
    if (seen & bit) {
      return std::unexpected(duplicate_error(member, located));
    }
    seen |= bit;
    if (auto r = read(field, member.value); !r) {
      return r;
    }
  }
  for (std::size_t field = 0; field < count; ++field) {
    const std::uint32_t bit = std::uint32_t{1} << field;
    if ((shape.required & bit) && !(seen & bit)) {
      return std::unexpected(missing_error(*content.whole, shape.fields[field], located));
    }
  }
  return {};
}

template <class Record, class Read>
std::expected<Record, ParseError> read_record(Value& value, const Shape& shape, Read&& read) {
  auto content = record_content(value, shape.description, false);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  Record record{};
  auto r = read_struct(*content, shape, false, [&](std::size_t field, Value& v) { return read(record, field, v); });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return record;
}

}  // namespace korvel::support::json
