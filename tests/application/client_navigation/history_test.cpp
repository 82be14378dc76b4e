/*
 * Exercises the per-client list of boards that going back walks through, from single records, pops
 * and peeks to the removal of a board from the lists. The table cases give a list before and after
 * one call, and seed builds the starting list through record itself, so they also depend on how
 * record appends. Results are optional: nullopt means the client has no entry, while an empty list
 * is an entry with nothing left in it.
 */
#include "application/client_navigation/history.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::application::client_navigation {
namespace {

using Boards = std::vector<std::uint32_t>;

// Gives `client` exactly the list `boards` through ordinary records: each id is recorded as the
// board left for one that never occurs elsewhere.
void seed(NavigationHistory& history, const std::string& client, const Boards& boards) {
  // The targets count up from 1,000,000 so that none equals the newest board in the list, which
  // record would take for going back. The list must not be empty, since a client without records
  // yields nullopt, and it may hold at most twenty ids.
  std::uint32_t elsewhere = 1'000'000;
  for (const std::uint32_t board : boards) history.record(client, board, elsewhere++, false, false);
  ASSERT_EQ(history.boards_of(client), boards);
}

struct RecordCase {
  const char* name;
  Boards before;
  std::uint32_t from;
  std::uint32_t to;
  bool select_board;
  bool target_is_page;
  Boards after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, ChangesTheListAsExpected) {
  const RecordCase& c = GetParam();
  NavigationHistory history;
  seed(history, "c1", c.before);
  history.record("c1", c.from, c.to, c.select_board, c.target_is_page);
  EXPECT_EQ(history.boards_of("c1"), c.after);
}

// In the second case 3 is left for 7, the newest of {4, 7}, so 7 is taken off and 3 is not added.
// An equal from and to wins over the reset that both flags would otherwise cause. The case names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordTest,
    testing::Values(
        RecordCase{"AppendsTheBoardLeft", {4, 7}, 3, 9, false, false, {4, 7, 3}},
        RecordCase{"OpeningTheBoardCameFromGoesBack", {4, 7}, 3, 7, false, false, {4}},
        RecordCase{"GoingBackWinsOverTheFlagsUnlessBothAreSet", {4, 7}, 3, 7, true, false, {4}},
        RecordCase{"SelectingAPageResets", {4, 7}, 3, 9, true, true, {}},
        RecordCase{"SelectingANonPageAppends", {4, 7}, 3, 9, true, false, {4, 7, 3}},
        RecordCase{"AnOpenedPageAppends", {4, 7}, 3, 9, false, true, {4, 7, 3}},
        RecordCase{"SameBoardChangesNothingEvenWithBothFlags", {1, 2}, 5, 5, true, true, {1, 2}},
        RecordCase{"RepeatsAreKept", {4}, 4, 9, false, false, {4, 4}}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(NavigationHistoryTest, RecordToTheSameBoardCreatesNoEntry) {
  NavigationHistory history;
  history.record("c1", 5, 5, false, false);
  EXPECT_EQ(history.boards_of("c1"), std::nullopt);
  EXPECT_EQ(history.pop("c1"), std::nullopt);
}

TEST(NavigationHistoryTest, KeepsOnlyTheNewestTwentyBoards) {
  NavigationHistory history;
  // The targets 101 to 121 match no board in the list, so each record appends and only the limit
  // removes something: board 1, the oldest.
  for (std::uint32_t from = 1; from <= 21; ++from) history.record("c1", from, 100 + from, false, false);
  Boards expected;
  for (std::uint32_t id = 2; id <= 21; ++id) expected.push_back(id);
  EXPECT_EQ(history.boards_of("c1"), expected);
}

TEST(NavigationHistoryTest, PopAndPeekWalkBackNewestFirst) {
  NavigationHistory history;
  seed(history, "c1", {1, 2, 3});
  EXPECT_EQ(history.peek("c1"), 3U);
  EXPECT_EQ(history.pop("c1"), 3U);
  EXPECT_EQ(history.peek("c1"), 2U);
  EXPECT_EQ(history.pop("c1"), 2U);
  EXPECT_EQ(history.pop("c1"), 1U);
  EXPECT_EQ(history.pop("c1"), std::nullopt);
  EXPECT_EQ(history.peek("c1"), std::nullopt);
  // The emptied entry stays until the client is forgotten.
  EXPECT_EQ(history.boards_of("c1"), Boards{});
  history.forget_client("c1");
  EXPECT_EQ(history.boards_of("c1"), std::nullopt);
}

TEST(NavigationHistoryTest, ClientsAreKeptApartByExactUuid) {
  NavigationHistory history;
  seed(history, "abc", {1});
  seed(history, "ABC", {2});
  history.forget_client("abc");
  EXPECT_EQ(history.peek("abc"), std::nullopt);
  EXPECT_EQ(history.peek("ABC"), 2U);
  // Forgetting a client that has no entry is allowed and leaves the others alone.
  history.forget_client("nobody");
  EXPECT_EQ(history.peek("ABC"), 2U);
}

struct ForgetBoardCase {
  Boards before;
  std::uint32_t board;
  Boards after;
};

void PrintTo(const ForgetBoardCase& c, std::ostream* out) {
  *out << "forget " << c.board << " of " << testing::PrintToString(c.before);
}

class ForgetBoardTest : public testing::TestWithParam<ForgetBoardCase> {};

TEST_P(ForgetBoardTest, RemovesTheBoardAndCollapsesRepeats) {
  const ForgetBoardCase& c = GetParam();
  NavigationHistory history;
  seed(history, "c1", c.before);
  history.forget_board(c.board);
  EXPECT_EQ(history.boards_of("c1"), c.after);
}

// Removing 2 from {1, 2, 1, 3, 3} leaves {1, 1, 3, 3}, whose neighbouring repeats fold to {1, 3}.
// The fold happens even when the board is absent, so forgetting 9 turns {5, 5} into {5}.
INSTANTIATE_TEST_SUITE_P(Cases, ForgetBoardTest,
                         testing::Values(ForgetBoardCase{{1, 2, 1, 3, 3}, 2, {1, 3}},
                                         ForgetBoardCase{{5, 5}, 9, {5}},
                                         ForgetBoardCase{{2, 2}, 2, {}},
                                         ForgetBoardCase{{1, 2, 3}, 4, {1, 2, 3}},
                                         ForgetBoardCase{{3, 1, 3}, 1, {3}}));

TEST(NavigationHistoryTest, ForgetBoardReachesEveryClient) {
  NavigationHistory history;
  seed(history, "c1", {1, 7, 2});
  seed(history, "c2", {7});
  // c2 held nothing but 7 and keeps an empty entry, unlike after forget_client, where boards_of
  // gives nullopt.
  history.forget_board(7);
  EXPECT_EQ(history.boards_of("c1"), (Boards{1, 2}));
  EXPECT_EQ(history.boards_of("c2"), Boards{});
}

}  // namespace
}  // namespace korvel::application::client_navigation
