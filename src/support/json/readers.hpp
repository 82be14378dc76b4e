#pragma once
// Typed readers of values that were parsed already (command arguments, stored settings records,
// source references): integers of a fixed kind, floats, texts, booleans, optional values, lists,
// maps, enumerations and records, each failing with the shared texts ("invalid type: string \"7\",
// expected i32", "missing field `row`", "invalid length 2, expected fewer elements in array").
//
// A record is accepted as an object or as an array of its fields in declaration order. Members are
// visited in ascending byte order of their names, so the value must be canonical (canonicalize() it
// once, at the top); a member that names no field is passed over unread; the first value that fails
// ends the read; after the last member the first missing field in declaration order fails.
// Errors carry no position: the readers see a value, not a text.
//
// A record type R is described by a specialisation of RecordTraits<R> with
//   static constexpr std::string_view name = "SetItemDto";
//   static constexpr auto fields() { return std::make_tuple(field("id", &R::id), ...); }
// An enumeration E by EnumTraits<E> with `static constexpr std::array<std::string_view, N> names`
// in value order (the value of names[i] is static_cast<E>(i)).

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/json/canonical.hpp"
#include "support/json/messages.hpp"
#include "support/json/record_traits.hpp"
#include "support/json/value.hpp"

namespace korvel::support::json {

template <class T>
using Read = std::expected<T, ParseError>;

inline ParseError read_error(std::string message) { return ParseError{std::move(message), std::nullopt}; }

// ---- scalar kinds

// An integer of the kind named `kind` ("i32", "u32", "u16", "u64"): a fraction or an exponent, and
// every other JSON type, is the wrong type; a value outside the range an invalid value.
template <class I>
Read<I> read_integer(const Value& value, std::string_view kind) {
  switch (value.kind()) {
    case Value::Kind::unsigned_integer:
      if (value.unsigned_integer() > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return std::unexpected(read_error(invalid_value(value, kind)));
      }
      return static_cast<I>(value.unsigned_integer());
    case Value::Kind::negative_integer:
      if constexpr (std::is_signed_v<I>) {
        if (value.negative_integer() >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return static_cast<I>(value.negative_integer());
        }
      }
      return std::unexpected(read_error(invalid_value(value, kind)));
    default:
      return std::unexpected(read_error(invalid_type(value, kind)));
  }
}

Read<double> read_f64(const Value& value);
Read<bool> read_bool(const Value& value);
Read<std::string> read_text(const Value& value);

template <class T>
struct Reader;

template <class T>
Read<T> read_as(const Value& value) {
  return Reader<T>::read(value);
}

template <>
struct Reader<std::int32_t> {
  static Read<std::int32_t> read(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }
};
template <>
struct Reader<std::uint32_t> {
  static Read<std::uint32_t> read(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
};
template <>
struct Reader<std::uint16_t> {
  static Read<std::uint16_t> read(const Value& v) { return read_integer<std::uint16_t>(v, "u16"); }
};
template <>
struct Reader<std::uint64_t> {
  static Read<std::uint64_t> read(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
};
template <>
struct Reader<double> {
  static Read<double> read(const Value& v) { return read_f64(v); }
};
template <>
struct Reader<bool> {
  static Read<bool> read(const Value& v) { return read_bool(v); }
};
template <>
struct Reader<std::string> {
  static Read<std::string> read(const Value& v) { return read_text(v); }
};
// Any JSON value, taken whole.
template <>
struct Reader<Value> {
  static Read<Value> read(const Value& v) { return v; }
};

template <class T>
struct Reader<std::optional<T>> {
  static Read<std::optional<T>> read(const Value& v) {
    if (v.is_null()) {
      return std::optional<T>();
    }
    auto inner = read_as<T>(v);
    if (!inner) {
      return std::unexpected(std::move(inner.error()));
    }
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Read<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) {
      return std::unexpected(read_error(invalid_type(v, "a sequence")));
    }
    std::vector<T> list;
    list.reserve(v.array().size());
    for (const Value& element : v.array()) {
      auto item = read_as<T>(element);
      if (!item) {
        return std::unexpected(std::move(item.error()));
      }
      list.push_back(std::move(*item));
    }
    return list;
  }
};

template <class T>
struct Reader<std::map<std::string, T, std::less<>>> {
  static Read<std::map<std::string, T, std::less<>>> read(const Value& v) {
    if (!v.is_object()) {
      return std::unexpected(read_error(invalid_type(v, "a map")));
    }
    std::map<std::string, T, std::less<>> map;
    for (const Member& member : v.object()) {
      auto item = read_as<T>(member.value);
      if (!item) {
        return std::unexpected(std::move(item.error()));
      }
      map.insert_or_assign(member.key, std::move(*item));
    }
    return map;
  }
};

template <class T>
struct Reader<std::unordered_map<std::string, T>> {
  static Read<std::unordered_map<std::string, T>> read(const Value& v) {
    auto sorted = Reader<std::map<std::string, T, std::less<>>>::read(v);
    if (!sorted) {
      return std::unexpected(std::move(sorted.error()));
    }
    std::unordered_map<std::string, T> map;
    for (auto& [key, item] : *sorted) {
      map.insert_or_assign(key, std::move(item));
    }
    return map;
  }
};

// ---- enumerations: "x", or {"x": null}

// The index of `name` among `names`, or the variant-name error.
Read<std::size_t> variant_index(std::string_view name, Names names);
// Reads an enumeration's name from either form.
Read<std::size_t> read_variant(const Value& value, Names names);

template <EnumType E>
struct Reader<E> {
  static Read<E> read(const Value& v) {
    auto index = read_variant(v, Names(EnumTraits<E>::names.data(), EnumTraits<E>::names.size()));
    if (!index) {
      return std::unexpected(std::move(index.error()));
    }
    return static_cast<E>(*index);
  }
};

template <EnumType E>
constexpr std::string_view enum_name(E value) {
  return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

// ---- records

// "struct X", and "struct X with N elements" (" element" for one field).
std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, std::size_t fields);

namespace detail {

template <class T>
bool read_into(T& target, const Value& value, std::optional<ParseError>& failure) {
  auto read = read_as<T>(value);
  if (!read) {
    failure = std::move(read.error());
    return false;
  }
  target = std::move(*read);
  return true;
}

template <class R, class Fields>
bool read_field_at(R& record, const Fields& fields, std::size_t index, const Value& value,
                   std::optional<ParseError>& failure) {
  bool ok = true;
  visit_field(fields, index, [&](const auto& field) { ok = read_into(record.*(field.member), value, failure); });
  return ok;
}

}  // namespace detail

template <RecordType R>
struct Reader<R> {
  static Read<R> read(const Value& v) {
    using Traits = RecordTraits<R>;
    static constexpr auto fields = Traits::fields();
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
    static constexpr auto keys = field_keys(fields);
    static constexpr auto presences = field_presences(fields);
    R record{};
    std::optional<ParseError> failure;
    if (v.is_object()) {
      std::bitset<count> seen;
      for (const Member& member : v.object()) {
        std::size_t index = 0;
        while (index < count && keys[index] != member.key) {
          ++index;
        }
        if (index == count) {
          continue;
        }
        seen.set(index);
        if (!detail::read_field_at(record, fields, index, member.value, failure)) {
          return std::unexpected(std::move(*failure));
        }
      }
      for (std::size_t index = 0; index < count; ++index) {
        if (!seen.test(index) && presences[index] == Presence::required) {
          return std::unexpected(read_error(missing_field(keys[index])));
        }
      }
      return record;
    }
    if (v.is_array()) {
      const auto& elements = v.array();
      const std::size_t n = elements.size();
      for (std::size_t index = 0; index < n && index < count; ++index) {
        if (!detail::read_field_at(record, fields, index, elements[index], failure)) {
          return std::unexpected(std::move(*failure));
        }
      }
      std::size_t minimum = 0;
      for (std::size_t index = 0; index < count; ++index) {
        if (presences[index] != Presence::defaulted) {
          minimum = index + 1;
        }
      }
      if (n < minimum) {
        return std::unexpected(read_error(invalid_length(n, struct_length_expectation(Traits::name, count))));
      }
      if (n > count) {
        return std::unexpected(read_error(invalid_length(n, "fewer elements in array")));
      }
      return record;
    }
    return std::unexpected(read_error(invalid_type(v, struct_expectation(Traits::name))));
  }
};

// Reads a whole value that may not be canonical yet: brings it into canonical form first.
template <class T>
Read<T> read_canonical(Value value) {
  canonicalize(value);
  return read_as<T>(value);
}

}  // namespace korvel::support::json
