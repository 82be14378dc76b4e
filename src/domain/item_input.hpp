#pragma once
// A whole item as the deck editor sends it to be saved: rows are matched by id, and a row without one
// is new.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/entities/events.hpp"
#include "domain/state.hpp"

namespace korvel::domain {

struct StateInput {
  std::optional<std::int32_t> id{};
  std::string uuid{};
  std::optional<std::string> name{};
  std::optional<TitleState> title{};
  std::optional<IconState> icon{};
  std::optional<ColorState> color{};
};

struct TriggerInput {
  std::optional<std::int32_t> id{};
  // A trigger kind's exact name ("press").
  std::string type{};
  std::vector<EditedAction> actions{};
};

struct ItemEventInput {
  std::optional<std::int32_t> id{};
  std::string name{};
  std::optional<std::string> settings{};
  // Written anew on every save: one source per subscription.
  std::vector<EventSourceInput> subscriptions{};
  std::vector<EditedAction> actions{};
};

struct ItemInput {
  std::optional<std::int32_t> id{};
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::vector<StateInput> states{};
  std::vector<TriggerInput> triggers{};
  std::vector<ItemEventInput> events{};
};

}  // namespace korvel::domain
