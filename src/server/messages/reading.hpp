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
#include "support/json/record.hpp"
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

// The struct reader the messages share with every other strict reader.
using json::all_of;
using json::Content;
using json::Overlong;
using json::read_record;
using json::read_struct;
using json::record_content;
using json::Shape;
using json::Unknown;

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

}  // namespace korvel::server::messages::detail
