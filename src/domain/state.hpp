#pragma once
// Item states: the stored state with its display parts, and the snapshot of the current state that
// an item keeps and that devices are sent.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/enumerations.hpp"

namespace korvel::domain {

// The title shown on an item.
struct TitleState {
  std::optional<std::string> value{};
  std::optional<TextAlign> align{};
  std::optional<std::string> font{};
  std::optional<std::string> color{};
  std::optional<std::int32_t> size{};

  friend bool operator==(const TitleState&, const TitleState&) = default;
};

// The icon shown on an item.
struct IconState {
  std::optional<std::int32_t> id{};  // the icon row's id
  std::string path{};
  std::int32_t version = 0;
  std::optional<std::string> color{};
  std::optional<std::int32_t> scale{};
  std::optional<IconColorMode> mode{};

  friend bool operator==(const IconState&, const IconState&) = default;
};

// The background colour of an item.
struct ColorState {
  std::optional<std::string> value{};

  friend bool operator==(const ColorState&, const ColorState&) = default;
};

// A stored state of an item, as the state repository reads it: one record per joined icon row.
struct State {
  std::int32_t id = 0;
  std::string uuid{};
  std::int32_t item_id = 0;
  // The state's own label, used in the editor only; it is not part of what devices show.
  std::optional<std::string> name{};
  std::optional<TitleState> title{};
  std::optional<IconState> icon{};
  std::optional<ColorState> color{};

  friend bool operator==(const State&, const State&) = default;
};

// An item's current state as kept with the item and sent to devices.
struct StateSnapshot {
  std::optional<std::int32_t> id{};
  std::optional<std::string> uuid{};
  std::optional<TitleState> title{};
  std::optional<IconState> icon{};
  std::optional<ColorState> color{};

  // The snapshot of a stored state: its id, uuid and display parts; the label is left out.
  static StateSnapshot from_state(State state);

  friend bool operator==(const StateSnapshot&, const StateSnapshot&) = default;
};

}  // namespace korvel::domain
