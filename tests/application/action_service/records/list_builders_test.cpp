#include "application/action_service/records/list_builders.hpp"

#include <gtest/gtest.h>

namespace korvel::application::action_service::records {
namespace {

TEST(ListBuilders, NewEventSourceKeysNameOnlyTheSubscriptionsBeingAdded) {
  EXPECT_TRUE(new_event_source_keys({}).empty());
  EXPECT_TRUE(new_event_source_keys({{.id = 1, .group = "obs", .type = "scene", .settings = {}}}).empty());
  const std::vector<SetEventSubscriptionDto> subscriptions{
      {.id = {}, .group = "obs", .type = "scene-changed", .settings = {}},
      {.id = 4, .group = "system", .type = "tick", .settings = {}},
      {.id = {}, .group = "system", .type = "tick", .settings = "{}"},
      {.id = {}, .group = "obs", .type = "scene-changed", .settings = {}},
  };
  EXPECT_EQ(new_event_source_keys(subscriptions),
            (std::vector<std::string>{"obs.scene-changed", "system.tick", "obs.scene-changed"}));
}

TEST(ListBuilders, PagePositionsAreThoseOfPinnedBoardsAsStored) {
  auto board = [](std::int32_t id, std::optional<std::int32_t> position) {
    domain::Board b;
    b.id = id;
    if (position) b.page = domain::Page{.board_id = id, .position = *position};
    return b;
  };
  EXPECT_TRUE(page_positions({board(1, {}), board(2, {})}).empty());
  EXPECT_EQ(page_positions({board(1, 3), board(2, {}), board(3, 0), board(4, 3)}),
            (std::vector<std::int32_t>{3, 0, 3}));
}

}  // namespace
}  // namespace korvel::application::action_service::records
