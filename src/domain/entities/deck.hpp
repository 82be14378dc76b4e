#pragma once
// The stored records of a deck: profiles with their layout and style, boards with their page pin,
// items with their triggers, and the client devices that show them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/action.hpp"
#include "domain/entities/events.hpp"
#include "domain/enumerations.hpp"
#include "domain/state.hpp"

namespace korvel::domain {

// A board's place in its profile's pager.
struct Page {
  std::int32_t board_id = 0;
  std::int32_t position = 0;

  friend bool operator==(const Page&, const Page&) = default;
};

struct Board {
  std::int32_t id = 0;
  std::int32_t profile_id = 0;
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  bool auto_return = false;
  // Absent when the board is not pinned to the pager.
  std::optional<Page> page{};

  friend bool operator==(const Board&, const Board&) = default;
};

struct Layout {
  std::int32_t profile_id = 0;
  std::optional<std::int32_t> rows{};
  std::optional<std::int32_t> cols{};

  friend bool operator==(const Layout&, const Layout&) = default;
};

struct Style {
  std::int32_t profile_id = 0;
  std::optional<std::int32_t> spacing{};
  std::optional<std::int32_t> item_border{};
  std::optional<std::string> item_border_color{};
  std::optional<std::int32_t> item_border_radius{};
  std::optional<std::string> item_background_color{};
  std::optional<std::string> item_background_image{};
  std::optional<std::string> background_image{};
  std::optional<std::string> background_color{};

  friend bool operator==(const Style&, const Style&) = default;
};

struct Profile {
  std::int32_t id = 0;
  std::string name{};
  std::optional<Layout> layout{};
  std::optional<Style> style{};

  friend bool operator==(const Profile&, const Profile&) = default;
};

struct Trigger {
  std::int32_t id = 0;
  std::int32_t action_list_id = 0;
  std::int32_t item_id = 0;
  TriggerType kind = TriggerType::Every;
  std::vector<Action> actions{};

  friend bool operator==(const Trigger&, const Trigger&) = default;
};

struct Item {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  // The current state as stored with the item; absent when the item has none.
  std::optional<StateSnapshot> state{};
  // Filled only when the whole item is read: its states (one record per icon row) in ascending id,
  // its triggers and its item-bound events with their action trees.
  std::vector<State> states{};
  std::vector<Trigger> triggers{};
  std::vector<Event> events{};

  friend bool operator==(const Item&, const Item&) = default;
};

// One child list of an action: the list that hangs from `action_id` under `role` ("then", "else",
// "actions").
struct ActionChildList {
  std::int32_t id = 0;
  std::int32_t action_id = 0;
  std::int32_t action_list_id = 0;
  std::string role{};

  friend bool operator==(const ActionChildList&, const ActionChildList&) = default;
};

// Where a stored action sits: its id and the list that holds it.
struct ActionPlace {
  std::int32_t id = 0;
  std::int32_t action_list_id = 0;

  friend bool operator==(const ActionPlace&, const ActionPlace&) = default;
};

struct Client {
  std::int32_t id = 0;
  std::string uuid{};
  std::string name{};
  std::int32_t profile_id = 0;
  std::int32_t board_id = 0;

  friend bool operator==(const Client&, const Client&) = default;
};

// A board to add; with a page position it is pinned to the pager at once.
struct NewBoard {
  std::int32_t profile_id = 0;
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<std::string> icon{};
  bool auto_return = false;
  std::optional<std::int32_t> page_position{};
};

// The new values of a board: its name (cleared when absent) and its auto-return flag.
struct BoardChangeSet {
  std::int32_t id = 0;
  std::optional<std::string> name{};
  bool auto_return = false;
};

// A client update that writes only the entries that are present.
struct ClientChangeSet {
  std::optional<std::string> uuid{};
  std::optional<std::string> name{};
  std::optional<std::int32_t> profile_id{};
  std::optional<std::int32_t> board_id{};

  // Only the name; an absent name gives a change set with nothing to write.
  static ClientChangeSet name_only(std::optional<std::string> name) {
    ClientChangeSet changes;
    changes.name = std::move(name);
    return changes;
  }
};

// An action to add to a list.
struct NewAction {
  std::string uuid{};
  std::int32_t action_list_id = 0;
  std::string kind{};
  std::string group{};
  std::int32_t position = 0;
  std::optional<std::string> settings{};
  bool enabled = true;
};

// An action update that writes only the entries that are present. `settings` has three states:
// absent (kept), present and empty (cleared to NULL), present with a text.
struct ActionChangeSet {
  std::optional<std::string> uuid{};
  std::optional<std::int32_t> action_list_id{};
  std::optional<std::string> kind{};
  std::optional<std::string> group{};
  std::optional<std::int32_t> position{};
  std::optional<std::optional<std::string>> settings{};
  std::optional<bool> enabled{};
};

}  // namespace korvel::domain
