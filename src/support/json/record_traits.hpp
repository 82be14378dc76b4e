#pragma once
// How a record's members are described, apart from the readers and writers that follow the
// description (readers.hpp, writers.hpp), so that a record's home can describe it without taking in
// either.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korvel::support::json {

template <class T>
struct RecordTraits;
template <class E>
struct EnumTraits;

template <class R>
concept RecordType = requires {
  RecordTraits<R>::name;
  RecordTraits<R>::fields();
};
template <class E>
concept EnumType = std::is_enum_v<E> && requires { EnumTraits<E>::names; };

// How a format spells an enumeration's names. `names` is the usual spelling; an enumeration that one
// format writes with a capital also gives `capitalised_names` (in the same order), which that format
// asks for and which falls back to `names` for an enumeration that gives none.
enum class Spelling : std::uint8_t { usual, capitalised };

template <Spelling S, EnumType E>
constexpr const auto& spelled_names() {
  if constexpr (S == Spelling::capitalised && requires { EnumTraits<E>::capitalised_names; }) {
    static_assert(EnumTraits<E>::capitalised_names.size() == EnumTraits<E>::names.size());
    return EnumTraits<E>::capitalised_names;
  } else {
    return EnumTraits<E>::names;
  }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// How a field is given: required (absent fails), optional (absent or null give none), or with a
// default (absent keeps the record's default member value). `omitted` reads as optional and is left
// out by the writer when it holds none; `emptied` reads as optional and is written as the record with
// every member absent when it holds none, for formats whose readers always expect the object.
enum class Presence : std::uint8_t { required, optional, defaulted, omitted, emptied };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
};

// A field whose presence follows its type: optional for std::optional members, else required.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, is_optional<M>::value ? Presence::optional : Presence::required};
}
// A field that keeps the record's default member value when absent (null still reads by its type).
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, Presence::defaulted};
}
// An optional field that the writer leaves out when it holds none.
template <class R, class M>
constexpr Field<R, M> omitted_when_absent(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, Presence::omitted};
}

// An optional record field that the writer writes as the empty record when it holds none.
template <class R, class M>
constexpr Field<R, M> empty_when_absent(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, Presence::emptied};
}

// A record member whose own fields the writer writes in its place, for a record that carries
// another's members first: inlined(&R::listing). Written only; no reader takes a description with one.
template <class R, class M>
struct Inlined {
  M R::*member;
};
template <class R, class M>
constexpr Inlined<R, M> inlined(M R::*member) {
  return Inlined<R, M>{member};
}
template <class F>
struct is_inlined : std::false_type {};
template <class R, class M>
struct is_inlined<Inlined<R, M>> : std::true_type {};

// The keys of a description's fields, in order.
template <class Fields>
constexpr auto field_keys(const Fields& fields) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, fields);
}

// How each of a description's fields is given, in order.
template <class Fields>
constexpr auto field_presences(const Fields& fields) {
  return std::apply([](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; }, fields);
}

// Calls `f` with the field at `index`, an index known only at run time, of the description.
template <class Fields, class F>
constexpr void visit_field(const Fields& fields, std::size_t index, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? void(f(std::get<I>(fields))) : void()), ...);
  }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

// A key given as a template argument: fields_in_order<R, "font", "value", ...>().
template <std::size_t N>
struct Key {
  char text[N];
  // Implicit, so that a literal names a key.
  constexpr Key(const char (&key)[N]) { std::copy_n(key, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class Fields>
constexpr std::size_t field_index(const Fields& fields, std::string_view key) {
  std::size_t index = std::tuple_size_v<Fields>;
  std::size_t at = 0;
  std::apply([&](const auto&... f) { ((f.key == key ? void(index = at) : void(), ++at), ...); }, fields);
  return index;
}

template <std::size_t N>
constexpr bool distinct(std::array<std::size_t, N> indices) {
  std::ranges::sort(indices);
  return std::ranges::adjacent_find(indices) == indices.end();
}

// The fields of R's description in another order, named by their keys, each once: for a format that
// reads the same members in an order of its own (its array form follows it), so that their keys and
// members stay R's.
template <class R, Key... Keys>
constexpr auto fields_in_order() {
  constexpr auto fields = RecordTraits<R>::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  static_assert(sizeof...(Keys) == count, "every member of the record, once");
  constexpr std::array<std::size_t, sizeof...(Keys)> indices{field_index(fields, Keys.view())...};
  static_assert(std::ranges::all_of(indices, [](std::size_t i) { return i < count; }), "a key the record has");
  static_assert(distinct(indices), "each key once");
  return std::make_tuple(std::get<field_index(fields, Keys.view())>(fields)...);
}

}  // namespace korvel::support::json
