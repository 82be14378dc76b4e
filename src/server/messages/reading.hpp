#pragma once
// The pieces the message readers are built from. A frame is parsed whole into a value tree first;
// the readers then walk the tree: a tagged object (envelope or inner message) is split into its tag
// and the members set aside, and those are read as the members of the chosen alternative, in the
// order in which they stand, so that the first fault in the frame is the one reported.
//
// Errors found while the text and an envelope's tag are read carry the position in the text; errors
// in the members set aside carry none. Readers that need positions everywhere (a request body) ask
// for them with `located`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/messages/errors.hpp"
#include "support/json/messages.hpp"
#include "support/json/value.hpp"

namespace korvel::server::messages::detail {

namespace json = support::json;

using Result = std::expected<void, ReadError>;

// An error without a position.
ReadError error(std::string message);
// An error at `where`, when that place is known.
ReadError error_at(json::Position where, std::string message);
// The same error without its position.
ReadError unplaced(ReadError e);

// One frame's text as one JSON value, nested at most 127 levels (the outermost value counting as the
// first) and at most `max_bytes` long.
std::expected<json::Value, ReadError> parse_frame(std::string_view text, std::size_t max_bytes = max_frame_bytes);

// What a member that the struct does not declare does to the frame.
enum class Unknown : std::uint8_t { refuse, ignore };
// How too long an array form is reported: "expected 2 elements in sequence" (messages read from a
// frame) or "expected fewer elements in array" (records read from a value already parsed).
enum class Overlong : std::uint8_t { in_sequence, fewer_in_array };

// The declared members of a struct: one alternative of a tagged union, or a record.
struct Shape {
  std::string_view description;  // "struct variant ClientEvent::Press", "struct SetBoardIdPayload"
  json::Names fields;            // in declaration order
  std::uint32_t required;        // bit i set: fields[i] must be given in the object form
  std::size_t array_minimum;     // elements the array form must hold
  Unknown unknown;
  Overlong overlong = Overlong::in_sequence;
};

// Every field required, in both forms.
constexpr std::uint32_t all_of(json::Names fields) { return (std::uint32_t{1} << fields.size()) - 1; }

// The content of a struct: the members of its object, the tag member left out, or the elements of
// its array after the tag.
struct Content {
  const json::Value* whole = nullptr;  // the object or array, whose end marks missing members
  std::span<json::Member> members;
  std::size_t skip = std::numeric_limits<std::size_t>::max();  // index of the tag among `members`
  std::span<json::Value> elements;
  bool array = false;
};

// The content of an untagged record, or the error "invalid type: ..., expected <description>".
std::expected<Content, ReadError> record_content(json::Value& value, std::string_view description, bool located);

// Reads a struct's content: every declared member goes to `read(field index, value)` in the order in
// which it stands. In the object form a repeated member fails with "duplicate field", an undeclared
// one with "unknown field" or is skipped, and a required member still absent at the end fails with
// "missing field" (the first in declaration order). In the array form the elements are the members
// in declaration order; too few fail with "invalid length n, expected <description> with k elements"
// once the elements present are read, too many likewise with the shape's overlong text.
template <class Read>
Result read_struct(const Content& content, const Shape& shape, bool located, Read&& read);

// The alternatives of a tagged union.
struct Variants {
  std::string_view name;  // "WsClientMessage", as in "internally tagged enum WsClientMessage"
  std::string_view tag;   // the tag member: "type" or "event"
  json::Names names;      // the tags in declaration order
  bool by_position;       // a non-negative integer may name an alternative by its position
  bool located;           // errors carry positions (the envelope)
};

struct Tagged {
  std::size_t index;  // of the alternative
  Content content;
};

// Finds the tag of an object wherever it stands, or takes the first element of an array form, and
// names the alternative it selects.
std::expected<Tagged, ReadError> read_tagged(json::Value& value, const Variants& variants);

// Typed reads of member values, without positions.
std::expected<std::int32_t, ReadError> read_i32(const json::Value& value);
std::expected<std::string, ReadError> read_string(const json::Value& value);
// A string, or absent for null.
std::expected<std::optional<std::string>, ReadError> read_optional_string(const json::Value& value);
// A carried JSON value: any value, null included, taken whole in its canonical form (members sorted,
// one per key). Never fails.
std::expected<json::Value, ReadError> read_carried(json::Value& value);

// A successful read of one alternative, wrapped in the union `Out` that holds it.
template <class Out, class T>
std::expected<Out, ReadError> wrap(std::expected<T, ReadError> alternative) {
  if (!alternative) {
    return std::unexpected(std::move(alternative.error()));
  }
  return Out{std::move(*alternative)};
}

// Stores a successful read in `out`.
template <class T>
Result store(T& out, std::expected<T, ReadError> read) {
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  out = std::move(*read);
  return {};
}

// Reads an untagged record into a fresh `Record`: `read(record, field index, value)` reads each member.
template <class Record, class Read>
std::expected<Record, ReadError> read_record(json::Value& value, const Shape& shape, Read&& read) {
  auto content = record_content(value, shape.description, false);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  Record record{};
  auto r =
      read_struct(*content, shape, false, [&](std::size_t field, json::Value& v) { return read(record, field, v); });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return record;
}

// Reads one frame's text: parses it, finds the envelope's tag and hands the chosen alternative's index
// and content to `read_alternative`, which gives the message.
template <class Message, class ReadAlternative>
std::expected<Message, ReadError> read_frame(std::string_view text, const Variants& envelope,
                                             ReadAlternative&& read_alternative) {
  auto value = parse_frame(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  auto tagged = read_tagged(*value, envelope);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  return read_alternative(tagged->index, tagged->content);
}

// Reads an alternative that has one member, `member` of T, whose value `read_value` reads.
template <class T, class M, class ReadValue>
std::expected<T, ReadError> read_one_member(const Content& content, const Shape& shape, M T::*member,
                                            ReadValue&& read_value) {
  T alternative{};
  auto r = read_struct(content, shape, false,
                       [&](std::size_t, json::Value& v) { return store(alternative.*member, read_value(v)); });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return alternative;
}

// Reads the content of a request or response envelope: "requestId", a string, and "event", whose
// value `read_inner` reads, each when it is met.
template <class Alternative, class ReadInner>
std::expected<Alternative, ReadError> read_with_request_id(const Content& content, const Shape& shape,
                                                           ReadInner&& read_inner) {
  Alternative alternative{};
  auto r = read_struct(content, shape, false, [&](std::size_t field, json::Value& v) {
    return field == 0 ? store(alternative.request_id, read_string(v)) : store(alternative.event, read_inner(v));
  });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return alternative;
}

// Reads the content of an alternative without members: an object's other members are ignored, an
// array form must end after its tag.
Result read_unit(const Content& content, const Shape& shape);

// ---- implementation of the template

ReadError duplicate(const json::Member& member, bool located);
ReadError unknown(std::string_view key, const Shape& shape);
ReadError missing(const Content& content, std::string_view field, bool located);
ReadError too_short(const Content& content, const Shape& shape, bool located);
ReadError too_long(const Content& content, const Shape& shape, bool located);

template <class Read>
Result read_struct(const Content& content, const Shape& shape, bool located, Read&& read) {
  const std::size_t count = shape.fields.size();
  if (content.array) {
    const std::size_t n = content.elements.size();
    for (std::size_t i = 0; i < n && i < count; ++i) {
      if (auto r = read(i, content.elements[i]); !r) {
        return r;
      }
    }
    if (n < shape.array_minimum) {
      return std::unexpected(too_short(content, shape, located));
    }
    if (n > count) {
      return std::unexpected(too_long(content, shape, located));
    }
    return {};
  }
  std::uint32_t seen = 0;
  for (std::size_t m = 0; m < content.members.size(); ++m) {
    if (m == content.skip) {
      continue;
    }
    json::Member& member = content.members[m];
    std::size_t field = 0;
    while (field < count && shape.fields[field] != member.key) {
      ++field;
    }
    if (field == count) {
      if (shape.unknown == Unknown::refuse) {
        return std::unexpected(unknown(member.key, shape));
      }
      continue;
    }
    const std::uint32_t bit = std::uint32_t{1} << field;
    if (seen & bit) {
      return std::unexpected(duplicate(member, located));
    }
    seen |= bit;
    if (auto r = read(field, member.value); !r) {
      return r;
    }
  }
  for (std::size_t field = 0; field < count; ++field) {
    const std::uint32_t bit = std::uint32_t{1} << field;
    if ((shape.required & bit) && !(seen & bit)) {
      return std::unexpected(missing(content, shape.fields[field], located));
    }
  }
  return {};
}

}  // namespace korvel::server::messages::detail
