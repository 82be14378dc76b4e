/*
 * Checks the rules for a new board's default name, the next page position and the state to show
 * after an edit. They are plain functions over vectors, so no database is needed; small builders
 * set just the field a rule reads.
 */
#include "persistence/transactions/write_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvel::domain::Board;
using korvel::domain::DomainError;
using korvel::domain::Page;
using korvel::domain::State;
using namespace korvel::persistence::transactions;

// Taken by value so that the names can be moved into the boards; nullopt makes a board without a
// name.
std::vector<Board> named(std::vector<std::optional<std::string>> names) {
  std::vector<Board> boards;
  for (auto& name : names) {
    Board board;
    board.name = std::move(name);
    boards.push_back(std::move(board));
  }
  return boards;
}

struct NameCase {
  std::vector<std::optional<std::string>> names;
  std::string expected;
};

class DefaultBoardName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DefaultBoardName, CountsOnlyNamesOfTheExactForm) {
  EXPECT_EQ(default_board_name(named(GetParam().names)), GetParam().expected);
}

// The highest number counts, compared as a number: "Board 10" and "Board 9" give 11, though "Board
// 9" sorts last as text. Leading zeros and a plus sign are accepted, while 4294967296 no longer
// fits 32 bits and is passed over like a name of another form.
INSTANTIATE_TEST_SUITE_P(
    Names, DefaultBoardName,
    ::testing::Values(NameCase{{}, "Board 1"}, NameCase{{std::nullopt, std::nullopt}, "Board 1"},
                      NameCase{{"Board 1", "Board 2", "Main"}, "Board 3"},
                      NameCase{{"Board 10", "Board 9"}, "Board 11"}, NameCase{{"Board 007"}, "Board 8"},
                      NameCase{{"Board +4"}, "Board 5"}, NameCase{{"Board 3", "Board 3"}, "Board 4"},
                      NameCase{{"Board 3b", "Board 3"}, "Board 4"},
                      NameCase{{"Board -1", "Board", "Board ", "Board +", "Board  5", "Board 5 ", "board 5", "BOARD 5",
                                "Board 5a", "Board 4294967296"},
                               "Board 1"},
                      // The largest 32-bit count has a successor: the number grows, it does not wrap to 0.
                      NameCase{{"Board 4294967295"}, "Board 4294967296"}));

// The boards without a page come first, then one board per position in the order given.
std::vector<Board> pages(std::vector<std::int32_t> positions, int unpinned = 0) {
  std::vector<Board> boards(static_cast<std::size_t>(unpinned));
  for (auto position : positions) {
    Board board;
    board.page = Page{0, position};
    boards.push_back(board);
  }
  return boards;
}

TEST(NextPagePosition, FollowsTheHighestPageAndLeavesGaps) {
  EXPECT_EQ(next_page_position(pages({}, 3)), 0);
  EXPECT_EQ(next_page_position(pages({0, 1, 2})), 3);
  // Positions 0 and 5 give 6: the gap from 1 to 4 is not filled, and the two unpinned boards do
  // not count.
  EXPECT_EQ(next_page_position(pages({0, 5}, 2)), 6);
  // Eight pages in mixed order still leave room for one more, at position 8.
  EXPECT_EQ(next_page_position(pages({3, 0, 1, 2, 4, 5, 6, 7})), 8);
}

TEST(NextPagePosition, ANinthPageFillsThePager) {
  auto full = next_page_position(pages({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "The pager holds up to 9 pages");
}

TEST(NextPagePosition, AHighestPositionWithoutSuccessorIsRefusedNotWrapped) {
  // Two pages are far below the pager's limit, so this reaches the addition itself, where the
  // maximum plus 1 would overflow a signed integer.
  auto next = next_page_position(pages({0, std::numeric_limits<std::int32_t>::max()}));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind(), korvel::domain::DomainErrorKind::Infrastructure);
}

TEST(PickCurrentState, KeepsThePreviousStateWhenItSurvivedElseTakesTheFirst) {
  std::vector<State> states(3);
  states[0].id = 4;
  states[1].id = 7;
  states[2].id = 9;
  // With no states there is nothing to point at, even if a previous id is given; callers must
  // check for null.
  EXPECT_EQ(pick_current_state({}, 4), nullptr);
  EXPECT_EQ(pick_current_state(states, 9)->id, 9);
  EXPECT_EQ(pick_current_state(states, 5)->id, 4);
  EXPECT_EQ(pick_current_state(states, std::nullopt)->id, 4);
}

}  // namespace
