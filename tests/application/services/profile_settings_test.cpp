/*
 * Saves profile layouts and styles through the service and reads them back, watching the notices
 * sent to clients. A save merges: a value it leaves out keeps what is stored, and a value it gives
 * replaces it. The deck joins the service to real board writes and to the deck's notifier, whose
 * messages announced returns. The last test covers saves that fail, which must announce nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/services/client_deck.hpp"
#include "application/services/profile_service.hpp"
#include "persistence/transactions/writer_board_writes.hpp"

namespace korvel::application::services {
namespace {

using domain::Layout;
using domain::Style;

using test_deck::none;

// The writes are declared before the service because members are initialised in that order and the
// service takes them. The base deck supplies the writer and the history they share.
struct SettingsDeck : test_deck::ClientDeck {
  std::shared_ptr<persistence::transactions::WriterBoardWrites> writes =
      std::make_shared<persistence::transactions::WriterBoardWrites>(
          handles->writer, persistence::transactions::share_board_history(history));
  ProfileService service{profiles, reads, navigation->writes, ProfileSettingsEditing{writes, notifier()}};

  // A failed read fails the test and then looks like an absent layout, so the check here is what
  // tells them apart.
  std::optional<Layout> layout(std::uint32_t id) {
    auto got = pools.run(service.get_layout(id));
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : none;
  }
  std::optional<Style> style(std::uint32_t id) {
    auto got = pools.run(service.get_style(id));
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : none;
  }
};

TEST(ProfileLayout, AnAbsentValueKeepsTheStoredOne) {
  struct Case {
    std::optional<Layout> stored;
    Layout sent;
    Layout expected;
  };
  // In the first case 4 by 6 is stored and only 5 rows are sent, giving 5 by 6. With nothing
  // stored, absent values stay absent. Zero and -3 are kept as given: they count as values, not as
  // gaps.
  const std::vector<Case> cases{
      {Layout{1, 4, 6}, Layout{1, 5, none}, Layout{1, 5, 6}},
      {Layout{1, 4, 6}, Layout{1, none, none}, Layout{1, 4, 6}},
      {none, Layout{1, none, none}, Layout{1, none, none}},
      {none, Layout{1, 0, -3}, Layout{1, 0, -3}},
      {Layout{1, none, 2}, Layout{1, 7, none}, Layout{1, 7, 2}},
  };
  for (const auto& c : cases) {
    // A fresh deck for each case, so that no layout is left over from the case before.
    SettingsDeck deck;
    if (c.stored) {
      ASSERT_TRUE(deck.pools.run(deck.service.set_layout(*c.stored)));
    }
    ASSERT_TRUE(deck.pools.run(deck.service.set_layout(c.sent)));
    EXPECT_EQ(deck.layout(1), c.expected);
    EXPECT_EQ(deck.announced().back(), "profile_changed(1)");
  }
}

TEST(ProfileStyle, AGivenEmptyTextIsKeptByALaterAbsentValue) {
  SettingsDeck deck;
  Style first{.profile_id = 1, .spacing = 3, .item_border_color = ""};
  ASSERT_TRUE(deck.pools.run(deck.service.set_style(first)));
  Style second{.profile_id = 1, .item_border = 2, .background_image = "/files/bg.png"};
  ASSERT_TRUE(deck.pools.run(deck.service.set_style(second)));
  // Spacing 3 comes from the first save, the border and the image from the second. The color is
  // still the empty text, because absent and empty are different things: only a given value
  // replaces.
  EXPECT_EQ(deck.style(1), (Style{.profile_id = 1,
                                  .spacing = 3,
                                  .item_border = 2,
                                  .item_border_color = "",
                                  .background_image = "/files/bg.png"}));
  EXPECT_EQ(deck.style(2), none);
  // One notice for each save, both naming the profile that was saved.
  EXPECT_EQ(deck.announced(), (std::vector<std::string>{"profile_changed(1)", "profile_changed(1)"}));
}

TEST(ProfileSettings, AMissingProfileIsNamedAndOtherFailuresPassOnUnchanged) {
  SettingsDeck deck;
  auto layout = deck.pools.run(deck.service.set_layout(Layout{42, 1, 1}));
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().to_string(), "Profile not found: 42");
  auto style = deck.pools.run(deck.service.set_style(Style{.profile_id = 42}));
  ASSERT_FALSE(style);
  EXPECT_EQ(style.error().to_string(), "Profile not found: 42");

  // A broken table is a database failure, not a missing profile.
  deck.seed("DROP TABLE layout;");
  // Profile 1 exists, so this save can only fail at the dropped table and must not be reported as
  // a missing profile.
  auto broken = deck.pools.run(deck.service.set_layout(Layout{1, 1, 1}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), domain::DomainErrorKind::Infrastructure);
  // Covers all three failed saves of this test.
  EXPECT_TRUE(deck.announced().empty());
}

}  // namespace
}  // namespace korvel::application::services
