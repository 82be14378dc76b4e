#pragma once
// The records of a deck that more than one channel carries (the devices' frames, the window's
// command answers and arguments), each described once: its members, their wire names and their
// order. A record's writer and reader both follow the description (support/json/writers.hpp and
// readers.hpp), so a member added here reaches every channel at once.
//
// The parts an item shows (title, icon, colour) are described beside the domain's state
// (domain/state_records.hpp), where the item state document, which spells alignments with a capital,
// reads the same description. A profile archive holds the title and colour as described, and the
// layout and style less their first member, the owning profile; its other records carry no ids and
// are described with the archive (application/transfer/profile_archive.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/enumerations.hpp"
#include "domain/state.hpp"
#include "domain/state_records.hpp"
#include "support/json/record_traits.hpp"

namespace korvel::application::records {

// What an item shows: its current state without the state's uuid.
struct CurrentStateDto {
  std::optional<std::int32_t> id{};
  std::optional<domain::TitleState> title{};
  std::optional<domain::IconState> icon{};
  std::optional<domain::ColorState> color{};

  // The snapshot without its uuid; every member absent for an item without a current state.
  static CurrentStateDto of(const std::optional<domain::StateSnapshot>& snapshot);

  friend bool operator==(const CurrentStateDto&, const CurrentStateDto&) = default;
};

// An item at its place with the state it shows; no state for an item that has none, and for the
// notice of a deleted item, whose id is 0.
struct ItemStateDto {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::optional<CurrentStateDto> state{};

  static ItemStateDto from_item(const domain::Item& item);

  friend bool operator==(const ItemStateDto&, const ItemStateDto&) = default;
};

// A board with every item it holds; no page for a board that is not one.
struct BoardStateDto {
  std::int32_t board_id = 0;
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  std::optional<domain::Page> page{};
  bool auto_return = false;
  std::vector<ItemStateDto> items{};

  friend bool operator==(const BoardStateDto&, const BoardStateDto&) = default;
};

}  // namespace korvel::application::records

namespace korvel::support::json {

template <>
struct RecordTraits<domain::Layout> {
  using R = domain::Layout;
  static constexpr std::string_view name = "GetLayoutDto";
  static constexpr auto fields() {
    return std::make_tuple(field("profileId", &R::profile_id), field("rows", &R::rows), field("cols", &R::cols));
  }
};
template <>
struct RecordTraits<domain::Style> {
  using R = domain::Style;
  static constexpr std::string_view name = "GetStyleDto";
  static constexpr auto fields() {
    return std::make_tuple(field("profileId", &R::profile_id), field("spacing", &R::spacing),
                           field("itemBorder", &R::item_border), field("itemBorderColor", &R::item_border_color),
                           field("itemBorderRadius", &R::item_border_radius),
                           field("itemBackgroundColor", &R::item_background_color),
                           field("itemBackgroundImage", &R::item_background_image),
                           field("backgroundImage", &R::background_image),
                           field("backgroundColor", &R::background_color));
  }
};
template <>
struct RecordTraits<domain::Page> {
  using R = domain::Page;
  static constexpr std::string_view name = "PageDto";
  static constexpr auto fields() {
    return std::make_tuple(field("boardId", &R::board_id), field("position", &R::position));
  }
};
template <>
struct RecordTraits<application::records::CurrentStateDto> {
  using R = application::records::CurrentStateDto;
  static constexpr std::string_view name = "CurrentStateDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("title", &R::title), field("icon", &R::icon),
                           field("color", &R::color));
  }
};
// The devices and the window draw an item from its state object, so an item without a state still
// carries one, every member null.
template <>
struct RecordTraits<application::records::ItemStateDto> {
  using R = application::records::ItemStateDto;
  static constexpr std::string_view name = "ItemStateDto";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("boardId", &R::board_id), field("row", &R::row),
                           field("col", &R::col), empty_when_absent("state", &R::state));
  }
};
template <>
struct RecordTraits<application::records::BoardStateDto> {
  using R = application::records::BoardStateDto;
  static constexpr std::string_view name = "BoardStateDto";
  static constexpr auto fields() {
    return std::make_tuple(field("boardId", &R::board_id), field("uuid", &R::uuid), field("name", &R::name),
                           field("icon", &R::icon), field("page", &R::page), field("autoReturn", &R::auto_return),
                           field("items", &R::items));
  }
};

}  // namespace korvel::support::json
