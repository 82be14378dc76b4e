#pragma once
// Compact writers of typed values, the counterpart of readers.hpp: records write every field in
// declaration order (a field holding none as null, except those declared omitted_when_absent or
// empty_when_absent; an inlined record's fields in its place),
// lists as arrays (an empty list as []), maps with their keys in order, enumerations by their name,
// texts escaped as JSON strings (\u00xx in lower case), floats in their shortest form and
// non-finite floats as null; a variant of tagged records as the record with its tag first
// (write_tagged, and the unions whose traits name their tag key and the member that holds them).

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "support/json/readers.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace korvel::support::json {

template <class T>
struct Writer;

template <class T>
void write_as(std::string& out, const T& value) {
  Writer<T>::write(out, value);
}

template <class T>
std::string to_json_text(const T& value) {
  std::string out;
  write_as(out, value);
  return out;
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Writer<I> {
  static void write(std::string& out, I n) { fmt::format_to(std::back_inserter(out), "{}", n); }
};
template <>
struct Writer<bool> {
  static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
};
template <>
struct Writer<double> {
  static void write(std::string& out, double x) { write_f64(out, x); }
};
template <>
struct Writer<std::string> {
  static void write(std::string& out, const std::string& text) { write_string(out, text); }
};
template <>
struct Writer<std::string_view> {
  static void write(std::string& out, std::string_view text) { write_string(out, text); }
};
// Carried JSON values in their canonical form.
template <>
struct Writer<Value> {
  static void write(std::string& out, const Value& value) { write_value(out, value); }
};
template <>
struct Writer<std::nullptr_t> {
  static void write(std::string& out, std::nullptr_t) { out += "null"; }
};

template <class T>
struct Writer<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& value) {
    if (value) {
      write_as(out, *value);
    } else {
      out += "null";
    }
  }
};

template <class T>
struct Writer<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& list) {
    out += '[';
    bool first = true;
    for (const T& item : list) {
      if (!first) out += ',';
      first = false;
      write_as(out, item);
    }
    out += ']';
  }
};

template <class T, class C>
struct Writer<std::map<std::string, T, C>> {
  static void write(std::string& out, const std::map<std::string, T, C>& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : map) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      write_as(out, item);
    }
    out += '}';
  }
};

// Keys in ascending order, so that the same map is always written the same way.
template <class T>
struct Writer<std::unordered_map<std::string, T>> {
  static void write(std::string& out, const std::unordered_map<std::string, T>& map) {
    std::vector<const std::pair<const std::string, T>*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (const auto* entry : entries) {
      if (!first) out += ',';
      first = false;
      write_string(out, entry->first);
      out += ':';
      write_as(out, entry->second);
    }
    out += '}';
  }
};

template <EnumType E>
struct Writer<E> {
  static void write(std::string& out, E value) { write_string(out, enum_name(value)); }
};

// An enumeration that its own home names (its `as_str`, found beside it) and no traits describe is
// written by that name.
template <class E>
  requires(std::is_enum_v<E> && !EnumType<E> && requires(E value) { as_str(value); })
struct Writer<E> {
  static void write(std::string& out, E value) { write_string(out, as_str(value)); }
};

namespace detail {

template <class T>
bool holds_none(const T& value) {
  if constexpr (is_optional<T>::value) {
    return !value.has_value();
  } else {
    return false;
  }
}

// The fields in order into an object already open; `first` says whether none has been written yet
// (a record written in place of a member continues its holder's object).
template <class R, class Fields>
void write_field_list(std::string& out, const R& record, const Fields& fields, bool& first) {
  auto one = [&](const auto& f) {
    if constexpr (is_inlined<std::remove_cvref_t<decltype(f)>>::value) {
      const auto& inner = record.*(f.member);
      static constexpr auto inner_fields = RecordTraits<std::remove_cvref_t<decltype(inner)>>::fields();
      write_field_list(out, inner, inner_fields, first);
    } else {
      const auto& value = record.*(f.member);
      if (f.presence == Presence::omitted && holds_none(value)) return;
      if (!first) out += ',';
      first = false;
      write_string(out, f.key);
      out += ':';
      if constexpr (is_optional<std::remove_cvref_t<decltype(value)>>::value) {
        if (f.presence == Presence::emptied && !value) {
          write_as(out, typename std::remove_cvref_t<decltype(value)>::value_type{});
          return;
        }
      }
      write_as(out, value);
    }
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, fields);
}

// The members of a record, each after a comma but the first of the object (`first`: none stands
// before them).
template <class R, class Fields>
void write_fields(std::string& out, const R& record, const Fields& fields, bool first) {
  write_field_list(out, record, fields, first);
}

}  // namespace detail

// A record whose RecordTraits also give a `tag`, written with the tag first:
// {"<tag_key>":"<tag>", then the record's members}. A record without members is its tag alone.
template <class R>
concept TaggedRecordType = RecordType<R> && requires { RecordTraits<R>::tag; };

template <TaggedRecordType R>
void write_tagged(std::string& out, std::string_view tag_key, const R& record) {
  static constexpr auto fields = RecordTraits<R>::fields();
  out += '{';
  write_string(out, tag_key);
  out += ':';
  write_string(out, RecordTraits<R>::tag);
  detail::write_fields(out, record, fields, false);
  out += '}';
}

// A variant of tagged records: the alternative it holds, with its tag first.
template <TaggedRecordType... A>
void write_tagged(std::string& out, std::string_view tag_key, const std::variant<A...>& value) {
  std::visit([&](const auto& record) { write_tagged(out, tag_key, record); }, value);
}

// A record whose traits give the `tag_key` its tag stands under is always written tagged: a union
// of that one alternative, such as a request that carries nothing but its name.
template <RecordType R>
struct Writer<R> {
  static void write(std::string& out, const R& record) {
    if constexpr (requires { RecordTraits<R>::tag_key; }) {
      write_tagged(out, RecordTraits<R>::tag_key, record);
    } else {
      static constexpr auto fields = RecordTraits<R>::fields();
      out += '{';
      detail::write_fields(out, record, fields, true);
      out += '}';
    }
  }
};

// A union of tagged records, held in the member its traits name `held`: written as the alternative it
// holds, with its tag first under the union's `tag_key`.
template <class U>
concept TaggedUnionType = requires {
  RecordTraits<U>::tag_key;
  RecordTraits<U>::held;
};

template <TaggedUnionType U>
struct Writer<U> {
  static void write(std::string& out, const U& value) {
    write_tagged(out, RecordTraits<U>::tag_key, value.*(RecordTraits<U>::held));
  }
};

// A variant of tagged records whose traits also name the key of their tag (`tag_key`), written as
// a value of its own: the alternative it holds, which such a record always writes tagged.
template <TaggedRecordType... A>
  requires(requires { RecordTraits<A>::tag_key; } && ...)
struct Writer<std::variant<A...>> {
  static void write(std::string& out, const std::variant<A...>& value) {
    std::visit([&](const auto& record) { Writer<std::remove_cvref_t<decltype(record)>>::write(out, record); }, value);
  }
};

}  // namespace korvel::support::json
