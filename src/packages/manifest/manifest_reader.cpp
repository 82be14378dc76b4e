/*
 * Turns manifest JSON text into raw manifest records, or into an error with a kind, Syntax or
 * Data, and a message naming line and column. The text is parsed into a tree, which one reader per
 * record type walks through `members`; that matches keys against a table and calls back with the
 * key's index. Failures travel up as `std::expected` values, so the first one met ends the read
 * and no partial manifest is returned. Strings are copied out, as the tree lives only during the
 * call. `declared_name` stands apart: it gives no reason for a failure.
 */
#include "packages/manifest/manifest_reader.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>
#include <utility>
#include <vector>

#include "support/json/messages.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/parse.hpp"

namespace korvel::packages::manifest {

namespace {

namespace json = support::json;
using json::Value;
using Failure = std::unexpected<ManifestReadError>;

// Built values may nest this deep, the manifest object being level 1. Values skipped under unknown
// keys are not built and do not count, so the text itself is read without a depth limit.
constexpr std::size_t max_built_depth = 127;

std::string at(std::string message, json::Position where) {
  if (!where.known()) where = {1, 1};
  return message + " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
}

Failure data(const Value& value, std::string message) {
  return Failure({at(std::move(message), value.position()), ManifestFailure::Data});
}

// For failures tied to no value of their own, such as a repeated or a missing key, where the
// caller picks the place.
Failure data_at(json::Position where, std::string message) {
  return Failure({at(std::move(message), where), ManifestFailure::Data});
}

Failure syntax(json::Position where, std::string message) {
  return Failure({at(std::move(message), where), ManifestFailure::Syntax});
}

// The caller chooses the kind, since the same parser error type serves text that does not parse
// (Syntax) and a value that does not convert (Data).
Failure from(const json::ParseError& error, ManifestFailure failure) {
  return Failure({at(error.message, error.position.value_or(json::Position{1, 1})), failure});
}

template <class T>
using Read = std::expected<T, ManifestReadError>;

Read<std::string> text(const Value& value) {
  auto read = value.as_string();
  if (!read) return from(read.error(), ManifestFailure::Data);
  return std::string(*read);
}

// Null and a missing key are accepted alike: null assigns an empty optional, while a missing key
// leaves the field untouched.
Read<std::optional<std::string>> optional_text(const Value& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto read = text(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<std::string>(std::move(*read));
}

// A free JSON value (an operand): every array and object in it is built and counts its level.
Read<std::optional<domain::JsonValue>> any_value(const Value& value, std::size_t level) {
  if (value.is_null()) return std::optional<domain::JsonValue>{};
  // An explicit stack instead of recursion, because the parser ran without a depth limit and deep
  // nesting could otherwise use up the call stack.
  std::vector<std::pair<const Value*, std::size_t>> pending{{&value, level}};
  while (!pending.empty()) {
    const auto [next, depth] = pending.back();
    pending.pop_back();
    if (!next->is_array() && !next->is_object()) continue;
    // Scalars were skipped above, so only containers count. A source's operand starts at level 4
    // and may nest 124 containers, levels 4 to 127; the next one down is refused.
    if (depth > max_built_depth) return syntax(next->position(), "recursion limit exceeded");
    if (next->is_array()) {
      for (const auto& element : next->array()) pending.emplace_back(&element, depth + 1);
    } else {
      for (const auto& member : next->object()) pending.emplace_back(&member.value, depth + 1);
    }
  }
  return std::optional<domain::JsonValue>(json::to_nlohmann(value));
}

// The members of one record object: known keys are handed to `read` by their index in `keys`, once
// each; unknown keys are skipped; the required keys (bits of `required`) are checked in table order
// once the object is complete.
template <std::size_t N, class ReadMember>
Read<void> members(const Value& object, const std::array<std::string_view, N>& keys, std::bitset<N> required,
                   ReadMember&& read) {
  std::bitset<N> seen;
  for (const auto& member : object.object()) {
    const auto found = std::ranges::find(keys, member.key);
    if (found == keys.end()) continue;
    const auto index = static_cast<std::size_t>(found - keys.begin());
    // Tested before the value is read, so a second occurrence is refused whatever it holds, at the
    // place of its key. Unknown keys have already been passed over and may repeat.
    if (seen[index]) return data_at(member.key_position, json::duplicate_field(member.key));
    seen[index] = true;
    // Members are read in the object's order, so a bad value is reported ahead of a required key
    // that is missing.
    if (auto done = read(index, member.value); !done) return done;
  }
  for (std::size_t index = 0; index < N; ++index) {
    // There is no key to point at, so the place given is the end of the object.
    if (required[index] && !seen[index]) return data_at(object.end(), json::missing_field(keys[index]));
  }
  return {};
}

// Must precede `members`, which calls `object()` without looking at the kind of value.
Read<void> expect_record(const Value& value, std::string_view record) {
  if (!value.is_object()) return data(value, json::invalid_type(value, record));
  return {};
}

// A list of records; the array is one level below its owner, each element one more.
template <class T, class ReadElement>
Read<std::vector<T>> list(const Value& value, ReadElement&& read_element) {
  // Null is refused here as well, so an optional list may be left out but not set to null. An
  // empty array gives an empty list.
  if (!value.is_array()) return data(value, json::invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.array().size());
  for (const auto& element : value.array()) {
    auto read = read_element(element);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// Assigns a read value to `field` or passes the failure on.
template <class T, class Field>
Read<void> into(Read<T> read, Field& field) {
  // On failure `field` keeps what it held.
  if (!read) return std::unexpected(std::move(read.error()));
  field = std::move(*read);
  return {};
}

Read<domain::RawProduce> read_produce(const Value& value) {
  if (auto ok = expect_record(value, "struct RawProduce"); !ok) return std::unexpected(ok.error());
  // The order here is a contract: the `case` numbers below and the bits of `required` are
  // positions in this table, with `default` taking the last. The same holds for the tables of the
  // other readers.
  static constexpr std::array<std::string_view, 3> keys{"key", "name", "type"};
  domain::RawProduce out;
  auto done = members(value, keys, std::bitset<3>(0b111), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(text(member), out.key);
      case 1: return into(text(member), out.name);
      default: return into(text(member), out.type);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Read<domain::RawAction> read_action(const Value& value) {
  if (auto ok = expect_record(value, "struct RawAction"); !ok) return std::unexpected(ok.error());
  static constexpr std::array<std::string_view, 6> keys{"name", "type", "editor", "icon", "produces", "context"};
  domain::RawAction out;
  // The lowest bit stands for the first key, so 0b11 requires `name` and `type`; the other four
  // may be absent.
  auto done = members(value, keys, std::bitset<6>(0b11), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(text(member), out.name);
      case 1: return into(text(member), out.type);
      case 2: return into(optional_text(member), out.editor);
      case 3: return into(optional_text(member), out.icon);
      case 4: return into(list<domain::RawProduce>(member, read_produce), out.produces);
      default: return into(optional_text(member), out.context);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Read<domain::RawSourceParam> read_param(const Value& value) {
  if (auto ok = expect_record(value, "struct RawSourceParam"); !ok) return std::unexpected(ok.error());
  static constexpr std::array<std::string_view, 4> keys{"key", "name", "editor", "options"};
  domain::RawSourceParam out;
  auto done = members(value, keys, std::bitset<4>(0b111), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(text(member), out.key);
      case 1: return into(text(member), out.name);
      case 2: return into(text(member), out.editor);
      default: return into(optional_text(member), out.options);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Levels: manifest 1, the sources list 2, a source 3, so its operand 4.
Read<domain::RawSource> read_source(const Value& value) {
  if (auto ok = expect_record(value, "struct RawSource"); !ok) return std::unexpected(ok.error());
  static constexpr std::array<std::string_view, 7> keys{"key",     "name",    "type",   "params",
                                                        "operand", "resolve", "context"};
  domain::RawSource out;
  auto done = members(value, keys, std::bitset<7>(0b111), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(text(member), out.key);
      case 1: return into(text(member), out.name);
      case 2: return into(text(member), out.type);
      case 3: return into(list<domain::RawSourceParam>(member, read_param), out.params);
      // The level is a literal because the readers do not track depth; moving sources to another
      // depth in the manifest means changing it.
      case 4: return into(any_value(member, 4), out.operand);
      case 5: return into(optional_text(member), out.resolve);
      default: return into(optional_text(member), out.context);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Levels: manifest 1, events 2, an event 3, its fields 4, a field 5, so its operand 6.
Read<domain::RawEventField> read_field(const Value& value) {
  if (auto ok = expect_record(value, "struct RawEventField"); !ok) return std::unexpected(ok.error());
  static constexpr std::array<std::string_view, 4> keys{"key", "name", "type", "operand"};
  domain::RawEventField out;
  auto done = members(value, keys, std::bitset<4>(0b111), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(text(member), out.key);
      case 1: return into(text(member), out.name);
      case 2: return into(text(member), out.type);
      // Two levels deeper than a source's operand, so 122 nested containers fit, levels 6 to 127.
      default: return into(any_value(member, 6), out.operand);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Read<domain::RawEvent> read_event(const Value& value) {
  if (auto ok = expect_record(value, "struct RawEvent"); !ok) return std::unexpected(ok.error());
  static constexpr std::array<std::string_view, 3> keys{"type", "name", "fields"};
  domain::RawEvent out;
  // Only `type` and `name` are required; without `fields` the event keeps the list it was
  // constructed with.
  auto done = members(value, keys, std::bitset<3>(0b11), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(text(member), out.type);
      case 1: return into(text(member), out.name);
      default: return into(list<domain::RawEventField>(member, read_field), out.fields);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Read<std::optional<std::uint32_t>> api_version(const Value& value) {
  if (value.is_null()) return std::optional<std::uint32_t>{};
  auto read = value.as_u32();
  if (!read) return from(read.error(), ManifestFailure::Data);
  return std::optional<std::uint32_t>(*read);
}

Read<Value> parse_text(std::string_view text) {
  auto parsed = json::parse(text, {.max_depth = std::numeric_limits<std::size_t>::max()});
  if (!parsed) return from(parsed.error(), ManifestFailure::Syntax);
  return std::move(*parsed);
}

// A key holding one of `names`: null is absent, another text an unknown variant; a value of another
// kind is no variant the reader can start on at all.
template <class E, std::size_t N>
Read<std::optional<E>> variant(const Value& value, const std::array<std::string_view, N>& names) {
  if (value.is_null()) return std::optional<E>{};
  // Reported as Syntax, whereas a string that matches no name is reported as Data.
  if (!value.is_string()) return syntax(value.position(), "expected value");
  const auto found = std::ranges::find(names, value.string());
  if (found == names.end()) return data(value, json::unknown_variant(value.string(), names));
  // The position in `names` is cast to the enum, so the names must stand in the order of the
  // enumerators, counting from 0: "iconset" at position 1 becomes the PackageType with value 1.
  return std::optional<E>(static_cast<E>(found - names.begin()));
}

}  // namespace

// Checks shape only: keys, kinds of value and nesting. An empty name or an odd version text passes
// through as read.
std::expected<domain::RawManifest, ManifestReadError> parse_plugin_manifest(std::string_view text_in) {
  auto parsed = parse_text(text_in);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Refers into `parsed`, which must therefore stay alive and unmoved until reading ends.
  const Value& value = *parsed;
  if (auto ok = expect_record(value, "struct RawManifest"); !ok) return std::unexpected(ok.error());
  static constexpr std::array<std::string_view, 12> keys{"name",    "title",  "version", "main",
                                                         "description", "actions", "sources", "events",
                                                         "icon",    "editor", "editorPlacement", "apiVersion"};
  domain::RawManifest out;
  // Required: name, title, version, description, actions.
  auto done = members(value, keys, std::bitset<12>(0b110111), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(text(member), out.name);
      case 1: return into(text(member), out.title);
      case 2: return into(text(member), out.version);
      case 3: return into(optional_text(member), out.main);
      case 4: return into(text(member), out.description);
      case 5: return into(list<domain::RawAction>(member, read_action), out.actions);
      case 6: return into(list<domain::RawSource>(member, read_source), out.sources);
      case 7: return into(list<domain::RawEvent>(member, read_event), out.events);
      case 8: return into(optional_text(member), out.icon);
      case 9: return into(optional_text(member), out.editor);
      case 10: return into(optional_text(member), out.editor_placement);
      default: return into(api_version(member), out.api_version);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<IconsetManifest, ManifestReadError> parse_iconset_manifest(std::string_view text_in) {
  auto parsed = parse_text(text_in);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const Value& value = *parsed;
  if (auto ok = expect_record(value, "struct IconsetManifest"); !ok) return std::unexpected(ok.error());
  static constexpr std::array<std::string_view, 4> keys{"type", "version", "title", "color"};
  // Compared exactly, so "Iconset" with a capital is an unknown variant.
  static constexpr std::array<std::string_view, 2> types{"plugin", "iconset"};
  static constexpr std::array<std::string_view, 3> colors{"stroke", "fill", "original"};
  IconsetManifest out;
  // No bit is set, so `{}` is accepted and leaves the fields as constructed. The type "plugin" is
  // accepted too; whether it is the wanted one is for the caller to judge.
  auto done = members(value, keys, std::bitset<4>(0), [&](std::size_t index, const Value& member) -> Read<void> {
    switch (index) {
      case 0: return into(variant<domain::PackageType>(member, types), out.type);
      case 1: return into(optional_text(member), out.version);
      case 2: return into(optional_text(member), out.title);
      default: return into(variant<domain::IconColorMode>(member, colors), out.color);
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Parses with the parser's default options, not with the unlimited depth the manifest readers ask
// for. Unreadable text, a root that is not an object and an absent name all give nullopt.
std::optional<std::string> declared_name(std::string_view text_in) {
  auto parsed = json::parse(text_in);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::optional<std::string> name;
  for (const auto& member : parsed->object()) {
    // The loop does not stop at a match, so the last `name` decides: "a" followed by "b" gives
    // "b", and "a" followed by 5 gives nullopt.
    if (member.key == "name") name = member.value.is_string() ? std::optional(member.value.string()) : std::nullopt;
  }
  return name;
}

}  // namespace korvel::packages::manifest
