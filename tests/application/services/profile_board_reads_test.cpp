/*
 * Reads profiles, layouts, styles, boards and board states through the two services, over the
 * database that the shared client deck sets up. Tests change rows by SQL or through the item
 * repository, then run the service call on the deck's pools and compare the records. They separate
 * three outcomes throughout: a failed read, a successful read that finds nothing, and a record
 * with some values absent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "application/services/board_service.hpp"
#include "application/services/client_deck.hpp"
#include "application/services/profile_service.hpp"

namespace korvel::application::services {
namespace {

using domain::Layout;
using domain::Page;
using domain::Style;

using test_deck::none;

// On failure this returns T{}, which for an optional equals none, the very value many callers
// expect. The check on the first line is what keeps a failed read from passing as an absent one.
template <class T>
T value_of(domain::Result<T> result) {
  EXPECT_TRUE(result) << result.error().to_string();
  return result ? std::move(*result) : T{};
}

// The base deck is built before these members, so its repositories and read connections exist when
// the services take them.
struct ReadsDeck : test_deck::ClientDeck {
  ProfileService profile_service{profiles, reads, navigation->writes};
  BoardService board_service{boards, items, profiles, reads};
};

// Gives each TEST_F a fresh deck whose members can be used by name.
class ProfileBoardReads : public ::testing::Test, public ReadsDeck {};

TEST(DefaultProfile, AnEmptyDatabaseGetsOneProfileWithItsHomePage) {
  ReadsDeck deck;
  // The deck comes with profiles of its own; they have to go before a default one can be needed.
  deck.seed("DELETE FROM client; DELETE FROM profile;");
  ASSERT_TRUE(deck.pools.run(deck.profile_service.ensure_default_profile()));
  // The second call finds the profile made by the first and adds nothing, hence the single entry
  // below.
  ASSERT_TRUE(deck.pools.run(deck.profile_service.ensure_default_profile()));

  auto listed = deck.pools.run(deck.profile_service.get_profiles());
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  const ProfileDto& profile = listed->front();
  EXPECT_EQ(profile.name, "Default Profile");
  // Three rows and five columns, filled in at creation rather than left absent.
  EXPECT_EQ(profile.layout, (Layout{profile.id, 3, 5}));
  EXPECT_EQ(profile.style, (Style{profile.id, 0, 1, "rgba(0,0,0,1)", 0, none, none, none, none}));

  auto boards = deck.pools.run(deck.board_service.get_boards(static_cast<std::uint32_t>(profile.id)));
  ASSERT_TRUE(boards);
  ASSERT_EQ(boards->size(), 1u);
  EXPECT_EQ(boards->front().page, (Page{boards->front().id, 0}));
  EXPECT_EQ(boards->front().name, none);
  EXPECT_FALSE(boards->front().auto_return);
}

TEST_F(ProfileBoardReads, AnExistingProfileIsEnough) {
  ASSERT_TRUE(pools.run(profile_service.ensure_default_profile()));
  auto listed = pools.run(profile_service.get_profiles());
  ASSERT_TRUE(listed);
  // The two profiles are the deck's own; no default one joined them.
  EXPECT_EQ(listed->size(), 2u);
}

TEST_F(ProfileBoardReads, LayoutAndStyleAreAbsentWithoutTheirRowsOrTheProfile) {
  // Profile 1 gets both rows, each with gaps: cols is NULL here, and the style leaves most columns
  // out.
  seed(R"sql(
    INSERT INTO layout (profile_id, rows, cols) VALUES (1, 4, NULL);
    INSERT INTO style (profile_id, spacing, item_border_color) VALUES (1, 2, 'red');
  )sql");
  auto profile = pools.run(profile_service.get_profile(1));
  ASSERT_TRUE(profile && *profile);
  EXPECT_EQ((*profile)->name, "Main");
  // A NULL column is an absent value inside a layout that is present, unlike the missing row
  // further down, where the whole layout is none.
  EXPECT_EQ(value_of(pools.run(profile_service.get_layout(1))), std::optional(Layout{1, 4, none}));
  auto style = pools.run(profile_service.get_style(1));
  ASSERT_TRUE(style && *style);
  EXPECT_EQ((*style)->spacing, 2);
  EXPECT_EQ((*style)->item_border_color, "red");
  EXPECT_EQ((*style)->item_border, none);

  for (std::uint32_t id : {2u, 9u}) {  // a profile without the rows, and no profile at all
    SCOPED_TRACE(id);
    EXPECT_EQ(value_of(pools.run(profile_service.get_layout(id))), none);
    EXPECT_EQ(value_of(pools.run(profile_service.get_style(id))), none);
  }
  EXPECT_EQ(value_of(pools.run(profile_service.get_profile(9))), none);
}

TEST_F(ProfileBoardReads, BoardsAreListedByIdWithTheirPages) {
  seed("UPDATE board SET name = 'Extras', auto_return = 1 WHERE id = 3;");
  auto listed = pools.run(board_service.get_boards(1));
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Board 3 has no page, so its page is none, while its name and auto_return come from the update
  // above.
  EXPECT_EQ(*listed, (std::vector<BoardDto>{{1, "b1", none, none, Page{1, 0}, false},
                                            {2, "b2", none, none, Page{2, 1}, false},
                                            {3, "b3", "Extras", none, none, true}}));
  // An unknown profile gives an empty list, not an error. The state of an unknown board, in the
  // last test, gives none instead.
  auto empty = pools.run(board_service.get_boards(9));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ProfileBoardReads, ABoardStateCarriesEachItemsCurrentStateWithoutItsUuid) {
  domain::StateSnapshot shown;
  shown.id = 5;
  shown.uuid = "s5";
  shown.title = domain::TitleState{"On", std::nullopt, std::nullopt, std::nullopt, 12};
  shown.color = domain::ColorState{"#00ff00"};
  {
    auto writer = handles->writer.lock();
    // Board 2, row 0, column 1, with a state; the next item sits at row 1, column 0 and has none.
    // Both are inserted while the writer is held, and the block ends before the service reads.
    ASSERT_TRUE(items->insert(writer.connection(), domain::NewItem{2, 0, 1, shown}));
    ASSERT_TRUE(items->insert(writer.connection(), domain::NewItem{2, 1, 0, std::nullopt}));
  }
  auto state = pools.run(board_service.get_board_state(2));
  ASSERT_TRUE(state && *state) << (state ? "no board" : state.error().to_string());
  EXPECT_EQ((*state)->board_id, 2);
  EXPECT_EQ((*state)->uuid, "b2");
  EXPECT_EQ((*state)->page, (Page{2, 1}));
  ASSERT_EQ((*state)->items.size(), 2u);
  const auto& lit = (*state)->items[0];
  EXPECT_EQ(lit.row, 0);
  EXPECT_EQ(lit.col, 1);
  // Id 5, the title and the color come back, the value absent from the snapshot stays none, and
  // "s5" has no place in the record.
  EXPECT_EQ(lit.state, (CurrentStateDto{5, shown.title, none, shown.color}));
  EXPECT_EQ((*state)->items[1].state, none);

  // Board 3 exists without items, so it has a state with an empty list; board 99 does not exist,
  // so it has no state at all.
  auto bare = pools.run(board_service.get_board_state(3));
  ASSERT_TRUE(bare && *bare);
  EXPECT_TRUE((*bare)->items.empty());
  EXPECT_EQ(value_of(pools.run(board_service.get_board_state(99))), none);
}

}  // namespace
}  // namespace korvel::application::services
