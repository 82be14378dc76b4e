/*
 * Checks that page_positions gives the stored position of each board that has a page, in board
 * order, keeping repeats.
 */
#include "application/action_service/records/list_builders.hpp"

#include <gtest/gtest.h>

namespace korvel::application::action_service::records {
namespace {

TEST(ListBuilders, PagePositionsAreThoseOfPinnedBoardsAsStored) {
  auto board = [](std::int32_t id, std::optional<std::int32_t> position) {
    domain::Board b;
    b.id = id;
    if (position) b.page = domain::Page{.board_id = id, .position = *position};
    return b;
  };
  EXPECT_TRUE(page_positions({board(1, {}), board(2, {})}).empty());
  // Board 2 has no page and is skipped; boards 1 and 4 both give 3.
  EXPECT_EQ(page_positions({board(1, 3), board(2, {}), board(3, 0), board(4, 3)}),
            (std::vector<std::int32_t>{3, 0, 3}));
}

}  // namespace
}  // namespace korvel::application::action_service::records
