#pragma once
// A command's arguments as one typed record. The record lists its members with their keys
// (`arguments()`); the dispatch reads them from the call's payload by key, in that order, and the
// first that is absent or cannot be read gives the call's rejection text:
//   invalid args `<key>` for command `<command>`: <reason>
// A key the record does not list is ignored; an optional member left absent reads as none.
//
// Adding an argument is one line in its record:
//   struct RenameArguments {
//     std::int32_t id = 0;
//     std::string name;
//     static constexpr auto arguments() {
//       return std::make_tuple(argument("id", &RenameArguments::id), argument("name", &RenameArguments::name));
//     }
//   };

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "desktop/frontend/commands/argument_records.hpp"
#include "support/json/readers.hpp"
#include "support/json/value.hpp"

namespace korvel::desktop::frontend::commands {

namespace json = support::json;

// A call's payload: JSON, or raw bytes (which no keyed argument can be read from).
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<json::Value, Bytes>;

template <class T>
using ReadArgument = json::Read<T> (*)(const json::Value&);

// How an argument of type T is read, and the type the table names it by: i32, text, a record's name...
template <class T>
struct ArgumentType {
  static constexpr std::string_view name = json::RecordTraits<T>::name;
  static constexpr bool optional = false;
  static json::Read<T> read(const json::Value& value) { return json::read_as<T>(value); }
};

template <class T>
struct NamedArgumentType {
  static constexpr bool optional = false;
  static json::Read<T> read(const json::Value& value) { return json::read_as<T>(value); }
};
template <>
struct ArgumentType<std::int32_t> : NamedArgumentType<std::int32_t> {
  static constexpr std::string_view name = "i32";
};
template <>
struct ArgumentType<std::uint32_t> : NamedArgumentType<std::uint32_t> {
  static constexpr std::string_view name = "u32";
};
template <>
struct ArgumentType<std::uint16_t> : NamedArgumentType<std::uint16_t> {
  static constexpr std::string_view name = "u16";
};
template <>
struct ArgumentType<double> : NamedArgumentType<double> {
  static constexpr std::string_view name = "f64";
};
template <>
struct ArgumentType<bool> : NamedArgumentType<bool> {
  static constexpr std::string_view name = "bool";
};
template <>
struct ArgumentType<std::string> : NamedArgumentType<std::string> {
  static constexpr std::string_view name = "text";
};
template <>
struct ArgumentType<std::optional<std::int32_t>> : NamedArgumentType<std::optional<std::int32_t>> {
  static constexpr std::string_view name = "optional i32";
  static constexpr bool optional = true;
};
template <>
struct ArgumentType<std::vector<SetActionDto>> : NamedArgumentType<std::vector<SetActionDto>> {
  static constexpr std::string_view name = "list of SetActionDto";
};
template <>
struct ArgumentType<domain::PackageType> : NamedArgumentType<domain::PackageType> {
  static constexpr std::string_view name = "PackageTypeDto";
};
// Any JSON object, handed on as it came.
template <>
struct ArgumentType<json::Value> {
  static constexpr std::string_view name = "map";
  static constexpr bool optional = false;
  static json::Read<json::Value> read(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::read_error(json::invalid_type(value, "a map")));
    return value;
  }
};

// One member of an argument record.
template <class A, class T>
struct ArgumentField {
  std::string_view key;
  std::string_view type;
  T A::*member;
  ReadArgument<T> read;
  bool optional;  // absent reads as none
};

template <class A, class T>
constexpr ArgumentField<A, T> argument(std::string_view key, T A::*member) {
  return {key, ArgumentType<T>::name, member, &ArgumentType<T>::read, ArgumentType<T>::optional};
}

// An id that the desktop's selection keeps: an i32 naming a row, so never negative.
inline json::Read<std::int32_t> read_row_id(const json::Value& value) {
  auto id = json::read_as<std::int32_t>(value);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id < 0) return std::unexpected(json::read_error(json::invalid_value(value, "a non-negative i32")));
  return *id;
}
inline json::Read<std::optional<std::int32_t>> read_optional_row_id(const json::Value& value) {
  if (value.is_null()) return std::optional<std::int32_t>();
  auto id = read_row_id(value);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<std::int32_t>(*id);
}
template <class A>
constexpr ArgumentField<A, std::int32_t> row_id(std::string_view key, std::int32_t A::*member) {
  return {key, "i32", member, &read_row_id, false};
}
template <class A>
constexpr ArgumentField<A, std::optional<std::int32_t>> optional_row_id(std::string_view key,
                                                                        std::optional<std::int32_t> A::*member) {
  return {key, "optional i32", member, &read_optional_row_id, true};
}

// What the table shows of an argument.
struct Argument {
  std::string_view key;
  std::string_view type;
  bool optional = false;
};

template <class A>
std::vector<Argument> describe_arguments() {
  return std::apply(
      [](const auto&... field) { return std::vector<Argument>{Argument{field.key, field.type, field.optional}...}; },
      A::arguments());
}

namespace argument_reading {

inline std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

inline const json::Value* member_of(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const json::Member& member : object.object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// Reads one member into the record; false (with the rejection text) when it cannot.
template <class A, class T>
bool read_field(A& record, const ArgumentField<A, T>& field, std::string_view command, const json::Value* object,
                std::string& failure) {
  if (object == nullptr) {
    failure = argument_error(field.key, command,
                             fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command, field.key));
    return false;
  }
  const json::Value* found = member_of(*object, field.key);
  if (found == nullptr) {
    if (field.optional) return true;
    failure = argument_error(field.key, command, fmt::format("command {} missing required key {}", command, field.key));
    return false;
  }
  auto value = field.read(*found);
  if (!value) {
    failure = argument_error(field.key, command, value.error().message);
    return false;
  }
  record.*field.member = std::move(*value);
  return true;
}

}  // namespace argument_reading

// The record of `command`'s arguments from its payload, or the rejection text of the first member
// that cannot be read.
template <class A>
std::expected<A, std::string> read_arguments(std::string_view command, const Payload& payload) {
  A record{};
  std::string failure;
  const json::Value* object = std::get_if<json::Value>(&payload);
  const bool read = std::apply(
      [&](const auto&... field) {
        return (argument_reading::read_field(record, field, command, object, failure) && ...);
      },
      A::arguments());
  if (!read) return std::unexpected(std::move(failure));
  return record;
}

// ---- the records more than one command (or a stand-in body) reads

struct NoArguments {
  static constexpr auto arguments() { return std::tuple<>(); }
};

struct IdArgument {
  std::int32_t id = 0;
  static constexpr auto arguments() { return std::make_tuple(argument("id", &IdArgument::id)); }
};

struct BoardIdArgument {
  std::int32_t board_id = 0;
  static constexpr auto arguments() { return std::make_tuple(argument("boardId", &BoardIdArgument::board_id)); }
};

struct ProfileIdArgument {
  std::int32_t profile_id = 0;
  static constexpr auto arguments() { return std::make_tuple(argument("profileId", &ProfileIdArgument::profile_id)); }
};

struct NameArgument {
  std::string name;
  static constexpr auto arguments() { return std::make_tuple(argument("name", &NameArgument::name)); }
};

struct PathArgument {
  std::string path;
  static constexpr auto arguments() { return std::make_tuple(argument("path", &PathArgument::path)); }
};

struct IdAndName {
  std::int32_t id = 0;
  std::string name;
  static constexpr auto arguments() {
    return std::make_tuple(argument("id", &IdAndName::id), argument("name", &IdAndName::name));
  }
};

struct IdAndEnabled {
  std::int32_t id = 0;
  bool enabled = false;
  static constexpr auto arguments() {
    return std::make_tuple(argument("id", &IdAndEnabled::id), argument("enabled", &IdAndEnabled::enabled));
  }
};

// The client the editor selects; none clears the selection.
struct ClientSelection {
  std::optional<std::int32_t> id;
  static constexpr auto arguments() { return std::make_tuple(optional_row_id("id", &ClientSelection::id)); }
};

// A package by its kind and id.
struct PackageArguments {
  domain::PackageType package_type{};
  std::string package_id;
  static constexpr auto arguments() {
    return std::make_tuple(argument("packageType", &PackageArguments::package_type),
                           argument("packageId", &PackageArguments::package_id));
  }
};

}  // namespace korvel::desktop::frontend::commands
