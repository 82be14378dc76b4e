/*
 * Tests the repositories for states and for their title, icon and color parts. Parts live in
 * tables of their own, keyed by state, and the state reads join them into one record. The tests
 * seed rows directly to check those reads, then go through the repositories to check that an
 * upsert replaces a whole part, that deleting a state takes its parts along, and that constraint
 * failures come back as errors.
 */
#include "persistence/repositories/state_repository.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "persistence/repositories/repo_fixture.hpp"

namespace {

namespace domain = korvel::domain;
using domain::DomainErrorKind;

class StateRepo : public korvel::test::RepoDb {
 protected:
  void SetUp() override {
    RepoDb::SetUp();
    // Gives every test item 1, the owner of most of the states below.
    seed_deck();
  }

  korvel::persistence::SqliteStateRepository states;
  korvel::persistence::SqliteTitleRepository titles;
  korvel::persistence::SqliteIconRepository icons;
  korvel::persistence::SqliteColorRepository colors;
};

TEST_F(StateRepo, ListingReadsTheDisplayPartsAndOneRecordPerIconRow) {
  // State 2 is inserted before state 1, so the listing cannot pass by returning insertion order.
  seed(R"sql(
    INSERT INTO state (id, uuid, item_id, title) VALUES (2, 's2', 1, NULL), (1, 's1', 1, 'On');
    INSERT INTO title (state_id, title, align, size) VALUES (1, 'Mute', 'Top', 12), (2, 'B', 'bottom', NULL);
    INSERT INTO icon (id, state_id, position, path, version, mode) VALUES
      (7, 1, 0, 'a.svg', 1, 'fill'), (8, 1, 1, 'b.svg', 2, 'glow');
  )sql");
  const auto listed = ok(states.list_by_item(*db, 1));
  // State 1 counts twice because it has two icon rows, and state 2 once although it has none.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, 1);
  EXPECT_EQ(listed[1].id, 1);
  // The name comes from the title column of the state row, while the displayed title comes from
  // the title table.
  EXPECT_EQ(listed[0].name, "On");
  // A capitalised alignment is not one of the stored texts.
  EXPECT_EQ(listed[0].title, (domain::TitleState{.value = "Mute", .size = 12}));
  std::vector<std::optional<domain::IconColorMode>> modes{listed[0].icon->mode, listed[1].icon->mode};
  // The order of the two icon records is left open, so the modes are sorted first. An empty
  // optional sorts before any value, which puts the unknown 'glow' ahead of Fill.
  std::sort(modes.begin(), modes.end());
  EXPECT_EQ(modes, (std::vector<std::optional<domain::IconColorMode>>{std::nullopt, domain::IconColorMode::Fill}));
  EXPECT_EQ(listed[2], (domain::State{2, "s2", 1, std::nullopt,
                                      domain::TitleState{.value = "B", .align = domain::TextAlign::Bottom},
                                      std::nullopt, std::nullopt}));
  EXPECT_TRUE(ok(states.list_by_item(*db, 42)).empty());
  EXPECT_EQ(ok(states.list_ids_by_item(*db, 1)), (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(ok(states.list_ids_by_item(*db, 42)).empty());
}

TEST_F(StateRepo, IdsComeOnceEachAndOneStateIsFoundOnlyInItsOwnItem) {
  // State 4 goes in before state 1, and state 1 has two icons, so the id list has to be sorted and
  // free of repeats. State 3 belongs to item 2.
  seed(R"sql(
    INSERT INTO item (id, board_id, row, col) VALUES (2, 1, 0, 1);
    INSERT INTO state (id, uuid, item_id, title) VALUES (4, 's4', 1, NULL), (1, 's1', 1, 'On'), (3, 's3', 2, NULL);
    INSERT INTO title (state_id, title, align) VALUES (4, 'B', 'bottom');
    INSERT INTO color (state_id, color) VALUES (4, '#123456');
    INSERT INTO icon (id, state_id, position, path, version) VALUES (7, 1, 0, 'a.svg', 1), (8, 1, 1, 'b.svg', 2);
  )sql");
  EXPECT_EQ(ok(states.list_ids_by_item(*db, 1)), (std::vector<std::int32_t>{1, 4}));
  EXPECT_TRUE(ok(states.list_ids_by_item(*db, 42)).empty());

  EXPECT_EQ(ok(states.find_in_item(*db, 1, 4)),
            (domain::State{4, "s4", 1, std::nullopt,
                           domain::TitleState{.value = "B", .align = domain::TextAlign::Bottom}, std::nullopt,
                           domain::ColorState{"#123456"}}));
  const auto with_icons = ok(states.find_in_item(*db, 1, 1));
  ASSERT_TRUE(with_icons && with_icons->icon);
  EXPECT_EQ(with_icons->name, "On");
  // With two icon rows, either one may be the icon of the single record.
  EXPECT_TRUE(with_icons->icon->path == "a.svg" || with_icons->icon->path == "b.svg");
  // Covers a state of another item in both directions, a state that does not exist and an item
  // that does not exist. All of them are absent results, not errors.
  for (const auto& [item, state] : std::vector<std::pair<int, int>>{{1, 3}, {2, 1}, {1, 99}, {42, 1}}) {
    EXPECT_EQ(ok(states.find_in_item(*db, item, state)), std::nullopt) << item << " " << state;
  }
  EXPECT_EQ(ok(states.find_in_item(*db, 2, 3))->uuid, "s3");
}

TEST_F(StateRepo, InsertUpdateAndDeleteWithItsParts) {
  const auto on = ok(states.insert(*db, 1, "s1", "On"));
  // The id is chosen on insert, so the expected record takes it from the answer.
  EXPECT_EQ(on, (domain::State{on.id, "s1", 1, "On", {}, {}, {}}));
  // The uuid "s1" is already taken, and the conflict comes back as an error of the infrastructure
  // kind.
  EXPECT_EQ(failure(states.insert(*db, 1, "s1", std::nullopt)).kind(), DomainErrorKind::Infrastructure);
  // Passing no name clears the stored "On" instead of keeping it.
  EXPECT_EQ(ok(states.update(*db, on.id, 1, "s1", std::nullopt)).name, std::nullopt);
  const auto missing = failure(states.update(*db, 42, 1, "sx", std::nullopt));
  EXPECT_EQ(missing.to_string(), "State not found: 42");

  // The state gets a color and a title first, so that the final count can show both rows leaving
  // with it.
  ok(colors.upsert(*db, on.id, "#fff"));
  ok(titles.upsert(*db, on.id, {.value = "x"}));
  // An empty list of ids is a valid request and must succeed.
  ok(states.delete_many(*db, {}));
  const std::vector<std::int32_t> doomed{on.id};
  ok(states.delete_many(*db, doomed));
  // The three counts are added up, and the sum is 0 only if each table is empty.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM state) + (SELECT COUNT(*) FROM color) + (SELECT COUNT(*) FROM title)"),
            0);
}

TEST_F(StateRepo, UpsertsReplaceTheWholePartAndReturnWhatIsStored) {
  seed("INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1)");
  const domain::TitleState first{.value = "A", .align = domain::TextAlign::Middle, .font = "f", .size = 9};
  EXPECT_EQ(ok(titles.upsert(*db, 1, first)), first);
  // Only the value is given this time. The alignment, font and size from the first upsert must
  // disappear, not be merged in.
  EXPECT_EQ(ok(titles.upsert(*db, 1, {.value = "B"})), (domain::TitleState{.value = "B"}));
  // Looks at the table itself, since the returned title alone would not prove that the old columns
  // were cleared.
  EXPECT_EQ(count("SELECT COUNT(*) FROM title WHERE font IS NULL AND align IS NULL AND size IS NULL"), 1);

  EXPECT_EQ(ok(colors.upsert(*db, 1, "#000")), (domain::ColorState{"#000"}));
  EXPECT_EQ(ok(colors.upsert(*db, 1, std::nullopt)), domain::ColorState{});

  const auto icon = ok(icons.upsert(*db, 1, {.path = "a.svg", .version = 1, .mode = domain::IconColorMode::Stroke}));
  ASSERT_TRUE(icon.id);
  const auto again = ok(icons.upsert(*db, 1, {.path = "b.svg", .version = 2}));
  // The second icon carries no id, so the state's existing row is reused: the id stays, while the
  // path, version and mode are replaced.
  EXPECT_EQ(again, (domain::IconState{.id = icon.id, .path = "b.svg", .version = 2}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM icon"), 1);
}

TEST_F(StateRepo, AnIconCarriesItsIdIntoANewRowAndFailsForAMissingState) {
  seed("INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1)");
  // State 1 has no icon yet, so the new row takes the id 30 that the caller passed.
  EXPECT_EQ(ok(icons.upsert(*db, 1, {.id = 30, .path = "a.svg", .version = 1})).id, 30);
  // State 2 has no icon yet, so the carried id collides with state 1's row.
  EXPECT_EQ(failure(icons.upsert(*db, 2, {.id = 30, .path = "b.svg", .version = 1})).kind(),
            DomainErrorKind::Infrastructure);
  // The icon upsert does not look for the state itself; the foreign key stops the row, and
  // SQLite's message reaches the caller.
  const auto orphan = failure(icons.upsert(*db, 42, {.path = "c.svg", .version = 1}));
  EXPECT_EQ(orphan.to_string(), "Infrastructure error: FOREIGN KEY constraint failed");
}

}  // namespace
