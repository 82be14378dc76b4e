/*
 * Takes JSON values apart for the message readers: a tagged value is split into the index its tag
 * selects and the content left to read. read_tagged hands the tag to identify, and the content it
 * returns refers back into the caller's tree, so that tree must outlive every read of the content.
 * The typed reads then convert single member values, and failures come back as ReadError values.
 */
#include "server/messages/reading.hpp"

#include <fmt/format.h>

#include "support/json/canonical.hpp"
#include "support/json/parse.hpp"

namespace korvel::server::messages::detail {

ReadError error(std::string message) { return ReadError{std::move(message), std::nullopt}; }

// An unknown place leaves the position empty, so callers can pass whatever position they have
// without testing it first.
ReadError error_at(json::Position where, std::string message) {
  ReadError e = error(std::move(message));
  if (where.known()) {
    e.position = where;
  }
  return e;
}

ReadError unplaced(ReadError e) {
  e.position.reset();
  return e;
}

std::expected<json::Value, ReadError> parse_frame(std::string_view text, std::size_t max_bytes) {
  return json::parse(text, json::ParseOptions{.max_depth = 127, .max_size = max_bytes});
}

namespace {

ReadError maybe_at(bool located, json::Position where, std::string message) {
  return located ? error_at(where, std::move(message)) : error(std::move(message));
}

// Names the alternative that a tag value selects.
std::expected<std::size_t, ReadError> identify(const json::Value& tag, const Variants& variants) {
  const auto n = variants.names.size();
  if (tag.is_string()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (variants.names[i] == tag.string()) {
        return i;
      }
    }
    return std::unexpected(maybe_at(variants.located, tag.end(), json::unknown_variant(tag.string(), variants.names)));
  }
  // A number is accepted only when the union allows it. With three names, 2 selects the last
  // alternative and 3 is refused with "variant index 0 <= i < 3". When by_position is false, a
  // number falls through to the type error below.
  if (variants.by_position && tag.kind() == json::Value::Kind::unsigned_integer) {
    // The range is tested before the cast, so a large number cannot be narrowed into a valid
    // index.
    if (tag.unsigned_integer() < n) {
      return static_cast<std::size_t>(tag.unsigned_integer());
    }
    return std::unexpected(
        maybe_at(variants.located, tag.end(), json::invalid_value(tag, fmt::format("variant index 0 <= i < {}", n))));
  }
  return std::unexpected(maybe_at(variants.located, tag.end(), json::invalid_type(tag, "variant identifier")));
}

}  // namespace

std::expected<Tagged, ReadError> read_tagged(json::Value& value, const Variants& variants) {
  Tagged tagged{0, Content{}};
  Content& content = tagged.content;
  // The content borrows from `value` rather than copying it, which lets later reads move parts out
  // of the tree.
  content.whole = &value;
  if (value.is_object()) {
    auto& members = value.object();
    content.members = members;
    // The scan runs on past the tag, because a second tag further along must still be refused. A
    // bad first tag is reported before a later duplicate is seen.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != variants.tag) {
        continue;
      }
      // The maximum size_t in `skip` means that no tag has been met yet; afterwards it is the
      // tag's position among the members.
      if (content.skip != std::numeric_limits<std::size_t>::max()) {
        return std::unexpected(json::duplicate_error(members[i], variants.located));
      }
      auto index = identify(members[i].value, variants);
      if (!index) {
        return std::unexpected(std::move(index.error()));
      }
      tagged.index = *index;
      content.skip = i;
    }
    if (content.skip == std::numeric_limits<std::size_t>::max()) {
      return std::unexpected(maybe_at(variants.located, value.end(), json::missing_field(variants.tag)));
    }
    return tagged;
  }
  if (value.is_array()) {
    auto& elements = value.array();
    if (elements.empty()) {
      return std::unexpected(maybe_at(variants.located, value.end(), json::missing_field(variants.tag)));
    }
    auto index = identify(elements.front(), variants);
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    tagged.index = *index;
    // The tag is the first element, so ["a", 1, 2] leaves 1 and 2 as the content.
    content.elements = std::span<json::Value>(elements).subspan(1);
    content.array = true;
    return tagged;
  }
  return std::unexpected(maybe_at(variants.located, value.end(),
                                  json::invalid_type(value, fmt::format("internally tagged enum {}", variants.name))));
}

// The error from as_i32 is stripped of its position, to keep to the rule that member reads report
// none.
std::expected<std::int32_t, ReadError> read_i32(const json::Value& value) {
  auto n = value.as_i32();
  if (!n) {
    return std::unexpected(unplaced(std::move(n.error())));
  }
  return *n;
}

std::expected<std::string, ReadError> read_string(const json::Value& value) {
  if (!value.is_string()) {
    return std::unexpected(error(json::invalid_type(value, "a string")));
  }
  return value.string();
}

std::expected<std::optional<std::string>, ReadError> read_optional_string(const json::Value& value) {
  if (value.is_null()) {
    // Null is a successful read of an empty optional, not an error.
    return std::optional<std::string>();
  }
  auto text = read_string(value);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  return std::optional<std::string>(std::move(*text));
}

std::expected<json::Value, ReadError> read_carried(json::Value& value) {
  // The value is moved out of the tree, so a member can be read this way only once.
  json::Value taken = std::move(value);
  json::canonicalize(taken);
  return taken;
}

Result read_unit(const Content& content, const Shape& shape) {
  // The callback accepts whatever it is given, so any refusal comes from read_struct's own checks
  // against the shape.
  return read_struct(content, shape, false, [](std::size_t, json::Value&) -> Result { return {}; });
}

}  // namespace korvel::server::messages::detail
