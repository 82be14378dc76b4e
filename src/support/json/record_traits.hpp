#pragma once
// How a record's members are described, apart from the readers and writers that follow the
// description (readers.hpp, writers.hpp), so that a record's home can describe it without taking in
// either.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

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

}  // namespace korvel::support::json
