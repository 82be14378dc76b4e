#pragma once
// The description of the parts an item shows (domain/state.hpp): their members, their wire names and
// their order, for every format that carries them (the devices' frames, the window's answers and
// arguments, the profile archive, the item state document). The formats' readers and writers follow
// it, so a member added here reaches all of them at once.
//
// The item state document spells an alignment with a capital ("Middle"); every other format uses
// the usual spelling ("middle"). The window reads the parts under names of its own, as types derived
// from these that take the same description (desktop/frontend/commands/argument_records.hpp).

#include <array>
#include <string_view>
#include <tuple>

#include "domain/enumerations.hpp"
#include "domain/state.hpp"
#include "support/json/record_traits.hpp"

namespace korvel::support::json {

template <>
struct EnumTraits<domain::TextAlign> {
  static constexpr std::array<std::string_view, 3> names{"top", "middle", "bottom"};
  static constexpr std::array<std::string_view, 3> capitalised_names{"Top", "Middle", "Bottom"};
};
template <>
struct EnumTraits<domain::IconColorMode> {
  static constexpr std::array<std::string_view, 3> names{"stroke", "fill", "original"};
};

template <>
struct RecordTraits<domain::TitleState> {
  using R = domain::TitleState;
  static constexpr std::string_view name = "TitleDto";
  static constexpr auto fields() {
    return std::make_tuple(field("value", &R::value), field("align", &R::align), field("font", &R::font),
                           field("color", &R::color), field("size", &R::size));
  }
};
template <>
struct RecordTraits<domain::IconState> {
  using R = domain::IconState;
  static constexpr std::string_view name = "IconDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("path", &R::path), field("version", &R::version),
                           field("color", &R::color), field("scale", &R::scale), field("mode", &R::mode));
  }
};
template <>
struct RecordTraits<domain::ColorState> {
  using R = domain::ColorState;
  static constexpr std::string_view name = "ColorDto";
  static constexpr auto fields() { return std::make_tuple(field("value", &R::value)); }
};
// The snapshot an item keeps, as its state document holds it.
template <>
struct RecordTraits<domain::StateSnapshot> {
  using R = domain::StateSnapshot;
  static constexpr std::string_view name = "StateSnapshot";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("uuid", &R::uuid), field("title", &R::title),
                           field("icon", &R::icon), field("color", &R::color));
  }
};

}  // namespace korvel::support::json
