#pragma once
// Small type traits shared by the layers.

#include <optional>
#include <type_traits>

namespace korvel::support {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// True for std::optional<T>, whatever its const, volatile and reference qualifiers.
template <class T>
inline constexpr bool is_optional_v = IsOptional<std::remove_cvref_t<T>>::value;

}  // namespace korvel::support
