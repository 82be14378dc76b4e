/*
 * Checks the SQL that the catalogue functions write, character by character, without opening a
 * database. Each call returns an Sql value with a text, its bound values and a caching choice, and
 * the first test compares all three with a table of expected results. The second test covers
 * updates built from change sets, whose text depends on the entries that are present, and the
 * refusal to build one from no entries. The last goes down to the Writer and its quoting of names.
 * Because the comparison is exact, a changed space, bracket or column order fails here even when
 * the meaning of the SQL stays the same.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/statement/catalogue/action.hpp"
#include "persistence/statement/catalogue/action_child_list.hpp"
#include "persistence/statement/catalogue/action_list.hpp"
#include "persistence/statement/catalogue/board.hpp"
#include "persistence/statement/catalogue/client.hpp"
#include "persistence/statement/catalogue/color.hpp"
#include "persistence/statement/catalogue/event.hpp"
#include "persistence/statement/catalogue/event_group.hpp"
#include "persistence/statement/catalogue/event_source.hpp"
#include "persistence/statement/catalogue/icon.hpp"
#include "persistence/statement/catalogue/item.hpp"
#include "persistence/statement/catalogue/layout.hpp"
#include "persistence/statement/catalogue/profile.hpp"
#include "persistence/statement/catalogue/queue.hpp"
#include "persistence/statement/catalogue/routine_param.hpp"
#include "persistence/statement/catalogue/state.hpp"
#include "persistence/statement/catalogue/trigger.hpp"
#include "persistence/statement/sql.hpp"
#include "persistence/statement/tables.hpp"

namespace {

namespace st = korvel::persistence::statement;
using korvel::persistence::sqlite::Caching;
using st::Null;
using st::Param;
using st::Sql;

// One catalogue call and what it must produce. The fields are filled by position in the table
// below, so their order matters.
struct TextCase {
  const char* name;
  Sql sql;
  // The expected text in full, down to the backquotes and brackets around each condition.
  std::string text;
  // The expected values in the order of the question marks in the text, which need not be the
  // order of the function's arguments: state::update takes the id first and binds it last.
  std::vector<Param> params;
  // Part of the expectation because it can differ between two calls of one function:
  // action_list::delete_many is recent with ids and cached without any.
  Caching caching;
};

// Leads to the constant condition 1=0, which matches no row and binds no value.
const std::vector<std::int32_t> no_ids;
// The repeated 4 shows that duplicates are kept: three ids give three placeholders and the values
// 4, 5, 4.
const std::vector<std::int32_t> three_ids{4, 5, 4};
const std::vector<std::string> two_roles{"then", "else"};
// Used together with an action id, to show that the id is still bound when the role condition
// shrinks to 1=0.
const std::vector<std::string> no_roles;

// Short names for the last column of the table. Among the cases, an IN list with values is recent,
// since its text grows with the number of values, while the empty list is cached, since its text
// is fixed.
constexpr auto cached = Caching::cached;
constexpr auto uncached = Caching::uncached;
constexpr auto recent = Caching::recent;

// Builds the table of cases. Where a statement has an optional part, the table tries to pin both
// forms, such as an IN list with and without values. An upsert binds its values twice, once for
// the INSERT and once for the SET part: the layout case with profile 1 and 3 rows binds 1, 3, 1,
// 3, and the absent column count appears in neither half.
std::vector<TextCase> text_cases() {
  using namespace st;
  // The bound order differs from the field order here: enabled comes first, then the list id, and
  // only then the uuid. This gives false, 3, u, delay, system, 2 and NULL. The absent settings
  // still take a column and a placeholder, and kind is stored in the column named type.
  korvel::domain::NewAction plain_action{.uuid = "u",
                                         .action_list_id = 3,
                                         .kind = "delay",
                                         .group = "system",
                                         .position = 2,
                                         .settings = std::nullopt,
                                         .enabled = false};
  // Without a colour the INSERT list leaves that column out, but the SET part still writes it as
  // NULL, so an upsert over an existing icon clears its old colour. That makes 6 values for the
  // INSERT and 5 for the SET, 11 in all. The id is not written in either half, and the position is
  // bound as 0.
  korvel::domain::IconState icon{.id = std::nullopt,
                                 .path = "p.svg",
                                 .version = 2,
                                 .color = std::nullopt,
                                 .scale = 50,
                                 .mode = korvel::domain::IconColorMode::Fill};
  // The nested case asks for the state after 7 in item 1 and binds 1, 1, 7, 1, 7, 1: the outer
  // item, then item and id for the next state, the item for the fallback, and id and item for the
  // EXISTS test. With states 3, 7 and 9 in the item, 7 leads to 9, and 9 wraps round to 3 through
  // coalesce. If the given state is not in the item, EXISTS fails, the inner query yields NULL and
  // no row matches.
  return {
      {"cell lookup nests its conjunction to the left",
       item::find_at(1, 2, 3),
       "SELECT `item`.`id`, `item`.`board_id`, `item`.`row`, `item`.`col`, `item`.`state` FROM `item` WHERE "
       "(((`item`.`board_id` = ?) AND (`item`.`row` = ?)) AND (`item`.`col` = ?))",
       {1, 2, 3},
       cached},
      {"global events test for a NULL item",
       event::list_global(),
       "SELECT `event`.`id`, `event`.`action_list_id`, `event`.`item_id`, `event`.`event_group_id`, "
       "`event`.`queue_id`, `event`.`name`, `event`.`enabled`, `event`.`settings` FROM `event` WHERE "
       "(`event`.`item_id` IS NULL) ORDER BY `event`.`id` ASC",
       {},
       cached},
      {"queue listing",
       queue::list(),
       "SELECT `queue`.`id`, `queue`.`name` FROM `queue` ORDER BY `queue`.`name` ASC",
       {},
       cached},
      {"first-row lookup with a bound limit",
       trigger::find_by_action_list(7),
       "SELECT `trigger`.`id`, `trigger`.`action_list_id`, `trigger`.`item_id`, `trigger`.`type` FROM `trigger` "
       "WHERE (`trigger`.`action_list_id` = ?) LIMIT ?",
       {7, std::int64_t{1}},
       cached},
      {"count per queue",
       event::count_by_queue(),
       "SELECT `event`.`queue_id`, COUNT(*) FROM `event` WHERE ((`event`.`item_id` IS NULL) AND "
       "(`event`.`queue_id` IS NOT NULL)) GROUP BY `event`.`queue_id`",
       {},
       cached},
      {"event groups order by a literal text",
       event_group::list(),
       "SELECT `event_group`.`id`, `event_group`.`name`, `event_group`.`enabled` FROM `event_group` ORDER BY name "
       "COLLATE NOCASE, id",
       {},
       uncached},
      {"source lookup selects one column",
       event_source::event_ids_by_source("plug", "tick"),
       "SELECT `event_source`.`event_id` FROM `event_source` WHERE ((`event_source`.`group` = ?) AND "
       "(`event_source`.`type` = ?))",
       {std::string("plug"), std::string("tick")},
       cached},
      {"profile ids",
       profile::list_ids(),
       "SELECT `profile`.`id` FROM `profile` WHERE (`profile`.`id` NOT IN (SELECT `profile_deletion`.`profile_id` "
       "FROM `profile_deletion`))",
       {},
       cached},
      {"board join",
       board::find(9),
       "SELECT `board`.`id`, `board`.`profile_id`, `board`.`uuid`, `board`.`name`, `board`.`icon`, "
       "`board`.`auto_return`, `page`.`board_id`, `page`.`position` FROM (`board` LEFT OUTER JOIN `page` ON "
       "(`page`.`board_id` = `board`.`id`)) WHERE (`board`.`id` = ?)",
       {9},
       cached},
      {"profile join",
       profile::list_with_settings(),
       "SELECT `profile`.`id`, `profile`.`name`, `layout`.`profile_id`, `layout`.`rows`, `layout`.`cols`, "
       "`style`.`profile_id`, `style`.`spacing`, `style`.`item_border`, `style`.`item_border_color`, "
       "`style`.`item_border_radius`, `style`.`item_background_color`, `style`.`item_background_image`, "
       "`style`.`background_image`, `style`.`background_color` FROM ((`profile` LEFT OUTER JOIN `layout` ON "
       "(`layout`.`profile_id` = `profile`.`id`)) LEFT OUTER JOIN `style` ON (`style`.`profile_id` = "
       "`profile`.`id`)) WHERE (`profile`.`id` NOT IN (SELECT `profile_deletion`.`profile_id` FROM "
       "`profile_deletion`))",
       {},
       cached},
      {"state join",
       state::list_by_item(4),
       "SELECT `state`.`id`, `state`.`uuid`, `state`.`item_id`, `state`.`title`, `title`.`state_id`, "
       "`title`.`font`, `title`.`title`, `title`.`align`, `title`.`color`, `title`.`size`, `icon`.`id`, "
       "`icon`.`state_id`, `icon`.`position`, `icon`.`path`, `icon`.`version`, `icon`.`color`, `icon`.`scale`, "
       "`icon`.`mode`, `color`.`state_id`, `color`.`color` FROM (((`state` LEFT OUTER JOIN `title` ON "
       "(`title`.`state_id` = `state`.`id`)) LEFT OUTER JOIN `icon` ON (`icon`.`state_id` = `state`.`id`)) LEFT "
       "OUTER JOIN `color` ON (`color`.`state_id` = `state`.`id`)) WHERE (`state`.`item_id` = ?) ORDER BY "
       "`state`.`id` ASC",
       {4},
       cached},
      {"routine parameters of all routines",
       routine_param::list_all(),
       "SELECT `routine_param`.`id`, `routine_param`.`routine_id`, `routine_param`.`key`, `routine_param`.`name`, "
       "`routine_param`.`type`, `routine_param`.`position` FROM `routine_param` ORDER BY "
       "`routine_param`.`routine_id` ASC, `routine_param`.`position` ASC",
       {},
       cached},
      {"empty IN list is 1=0 and binds nothing",
       action_list::delete_many(no_ids),
       "DELETE FROM `action_list` WHERE (1=0)",
       {},
       cached},
      {"IN list keeps duplicates and varies",
       action_list::delete_many(three_ids),
       "DELETE FROM `action_list` WHERE (`action_list`.`id` IN (?, ?, ?))",
       {4, 5, 4},
       recent},
      {"one-value IN list has no separator",
       action::list_by_lists(std::vector<std::int32_t>{8}),
       "SELECT `action`.`id`, `action`.`uuid`, `action`.`action_list_id`, `action`.`type`, `action`.`group`, "
       "`action`.`position`, `action`.`settings`, `action`.`enabled` FROM `action` WHERE "
       "(`action`.`action_list_id` IN (?)) ORDER BY `action`.`position` ASC",
       {8},
       recent},
      {"child lists of three actions",
       action_child_list::list_by_actions(three_ids),
       "SELECT `action_child_list`.`id`, `action_child_list`.`action_id`, `action_child_list`.`action_list_id`, "
       "`action_child_list`.`role` FROM `action_child_list` WHERE (`action_child_list`.`action_id` IN (?, ?, ?))",
       {4, 5, 4},
       recent},
      {"actions of no list",
       action::list_by_lists(no_ids),
       "SELECT `action`.`id`, `action`.`uuid`, `action`.`action_list_id`, `action`.`type`, `action`.`group`, "
       "`action`.`position`, `action`.`settings`, `action`.`enabled` FROM `action` WHERE (1=0) ORDER BY "
       "`action`.`position` ASC",
       {},
       cached},
      {"roles follow the action id",
       action_child_list::delete_roles(5, two_roles),
       "DELETE FROM `action_child_list` WHERE ((`action_child_list`.`action_id` = ?) AND "
       "(`action_child_list`.`role` IN (?, ?)))",
       {5, std::string("then"), std::string("else")},
       recent},
      {"no roles",
       action_child_list::delete_roles(5, no_roles),
       "DELETE FROM `action_child_list` WHERE ((`action_child_list`.`action_id` = ?) AND (1=0))",
       {5},
       cached},
      {"three-column delete",
       item::delete_at(1, 0, 2),
       "DELETE FROM `item` WHERE (((`item`.`board_id` = ?) AND (`item`.`row` = ?)) AND (`item`.`col` = ?))",
       {1, 0, 2},
       cached},
      {"an action list has only its id",
       action_list::insert(),
       "INSERT INTO `action_list` DEFAULT VALUES",
       {},
       cached},
      {"event groups are inserted enabled",
       event_group::insert("g"),
       "INSERT INTO `event_group` (`name`, `enabled`) VALUES (?, ?) RETURNING `id`, `name`, `enabled`",
       {std::string("g"), true},
       cached},
      {"action insert leads with enabled and binds NULL for absent settings",
       action::insert(plain_action),
       "INSERT INTO `action` (`enabled`, `action_list_id`, `uuid`, `type`, `group`, `position`, `settings`) VALUES "
       "(?, ?, ?, ?, ?, ?, ?)",
       {false, 3, std::string("u"), std::string("delay"), std::string("system"), 2, Null{}},
       cached},
      {"event insert binds NULL for every absent value",
       event::insert({.action_list_id = 2, .name = "e"}),
       "INSERT INTO `event` (`action_list_id`, `item_id`, `event_group_id`, `queue_id`, `name`, `enabled`, "
       "`settings`) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING `id`, `action_list_id`, `item_id`, `event_group_id`, "
       "`queue_id`, `name`, `enabled`, `settings`",
       {2, Null{}, Null{}, Null{}, std::string("e"), true, Null{}},
       cached},
      {"state insert leads with the item id",
       state::insert(6, "s", std::nullopt),
       "INSERT INTO `state` (`item_id`, `uuid`, `title`) VALUES (?, ?, ?)",
       {6, std::string("s"), Null{}},
       cached},
      {"absent colour upserts to NULL, never DO NOTHING",
       color::upsert(3, std::nullopt),
       "INSERT INTO `color` (`state_id`) VALUES (?) ON CONFLICT (`state_id`) DO UPDATE SET `color` = ?",
       {3, Null{}},
       recent},
      {"icon upsert",
       icon::upsert(3, icon),
       "INSERT INTO `icon` (`state_id`, `position`, `path`, `version`, `scale`, `mode`) VALUES (?, ?, ?, ?, ?, ?) "
       "ON CONFLICT (`state_id`, `position`) DO UPDATE SET `path` = ?, `version` = ?, `color` = ?, `scale` = ?, "
       "`mode` = ?",
       {3, 0, std::string("p.svg"), 2, 50, std::string("fill"), std::string("p.svg"), 2, Null{}, 50,
        std::string("fill")},
       recent},
      {"layout upsert returns nothing",
       layout::upsert({.profile_id = 1, .rows = 3}),
       "INSERT INTO `layout` (`profile_id`, `rows`) VALUES (?, ?) ON CONFLICT (`profile_id`) DO UPDATE SET "
       "`profile_id` = ?, `rows` = ?",
       {1, 3, 1, 3},
       recent},
      {"state update binds its SET values before the id",
       state::update(10, 6, "s", std::string("On")),
       "UPDATE `state` SET `item_id` = ?, `uuid` = ?, `title` = ? WHERE (`state`.`id` = ?)",
       {6, std::string("s"), std::string("On"), 10},
       cached},
      {"a nested query sits in parentheses with its values where its placeholders stand",
       state::find_next_snapshot_in_item(1, 7),
       "SELECT `state`.`id`, `state`.`uuid`, `title`.`state_id`, `title`.`title`, `title`.`align`, `title`.`font`, "
       "`title`.`color`, `title`.`size`, `icon`.`id`, `icon`.`path`, `icon`.`version`, `icon`.`color`, "
       "`icon`.`scale`, `icon`.`mode`, `color`.`state_id`, `color`.`color` FROM (((`state` LEFT OUTER JOIN `title` "
       "ON (`title`.`state_id` = `state`.`id`)) LEFT OUTER JOIN `icon` ON (`icon`.`state_id` = `state`.`id`)) "
       "LEFT OUTER JOIN `color` ON (`color`.`state_id` = `state`.`id`)) WHERE ((`state`.`item_id` = ?) AND "
       "(`state`.`id` = (SELECT coalesce((SELECT `id` FROM `state` WHERE `item_id` = ? AND `id` > ? ORDER BY `id` "
       "LIMIT 1), (SELECT `id` FROM `state` WHERE `item_id` = ? ORDER BY `id` LIMIT 1)) WHERE EXISTS (SELECT 1 FROM "
       "`state` WHERE `id` = ? AND `item_id` = ?))))",
       {1, 1, 7, 1, 7, 1},
       cached},
      {"page position update",
       board::set_page_position(2, 4),
       "UPDATE `page` SET `position` = ? WHERE (`page`.`board_id` = ?)",
       {4, 2},
       recent},
      {"trigger type is its lower-case name",
       trigger::set_type(1, korvel::domain::TriggerType::Hold),
       "UPDATE `trigger` SET `type` = ? WHERE (`trigger`.`id` = ?) RETURNING `id`, `action_list_id`, `item_id`, "
       "`type`",
       {std::string("hold"), 1},
       recent},
  };
}

// Compares each case in three separate expectations, so a failure shows whether the text, the
// values or the caching choice is off, and the remaining cases still run.
TEST(StatementText, CatalogueWritesTheFixedShapes) {
  for (const TextCase& c : text_cases()) {
    // Adds the case name to any failure in this pass of the loop; without it the messages would
    // not say which row of the table they belong to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sql.text, c.text);
    // Compares the number of values, their order and their content, with NULL as a value of its
    // own.
    EXPECT_EQ(c.sql.params, c.params);
    EXPECT_EQ(c.sql.caching, c.caching);
  }
}

// Covers three kinds of change set: all entries present, some present, and none. An entry that is
// absent must not appear in the SET part, or the update would overwrite a column nobody asked to
// change.
TEST(StatementText, ChangeSetsWriteOnlyPresentEntriesInTheirOwnOrder) {
  korvel::domain::ClientChangeSet all;
  all.board_id = 4;  // filled out of order on purpose
  all.name = "n";
  all.profile_id = 3;
  all.uuid.emplace("u");
  // The id is the first argument but is bound last, because WHERE follows SET in the text.
  auto full = st::client::update(9, all);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->text,
            "UPDATE `client` SET `uuid` = ?, `name` = ?, `profile_id` = ?, `board_id` = ? WHERE (`client`.`id` = ?) "
            "RETURNING `id`, `uuid`, `name`, `profile_id`, `board_id`");
  // The values follow the order of the columns in the text, not the order of assignment above:
  // board_id was set first, yet its 4 comes fourth, just before the id 9.
  EXPECT_EQ(full->params, (std::vector<Param>{std::string("u"), std::string("n"), 3, 4, 9}));

  auto name = st::client::update(9, korvel::domain::ClientChangeSet::name_only("n"));
  ASSERT_TRUE(name);
  // Cuts the text before the WHERE clause, so only the SET part is compared. It must name a single
  // column, which shows that uuid, profile_id and board_id were left out.
  EXPECT_EQ(name->text.substr(0, name->text.find(" WHERE")), "UPDATE `client` SET `name` = ?");

  korvel::domain::ActionChangeSet clear;
  // Assigns a present entry whose value is empty. That differs from leaving settings alone: this
  // one writes the column as NULL, while an untouched entry, like position here, is not written.
  clear.settings = std::optional<std::string>();
  clear.enabled = true;
  auto cleared = st::action::update(2, clear);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->text.substr(0, cleared->text.find(" WHERE")), "UPDATE `action` SET `settings` = ?, `enabled` = ?");
  // The first value is the NULL that clears the settings, the second is the new enabled flag and
  // the last is the id.
  EXPECT_EQ(cleared->params, (std::vector<Param>{Null{}, true, 2}));

  // Two ways to arrive at no changes: a name-only set given no name, and an action change set left
  // at its defaults. Both must give an error, since an UPDATE with an empty SET list is not valid
  // SQL.
  for (auto built :
       {st::client::update(9, korvel::domain::ClientChangeSet::name_only(std::nullopt)), st::action::update(2, {})}) {
    // ASSERT rather than EXPECT, because the next line reads the error, which exists only when the
    // build was refused.
    ASSERT_FALSE(built);
    // The wording is fixed too, so a change to this message has to be made here as well.
    EXPECT_EQ(built.error().message(), "There are no changes to save. This query cannot be built");
  }
}

// A backquote inside a name would otherwise end the quoted identifier early, and the rest of the
// name would be read as SQL.
TEST(StatementText, IdentifiersDoubleEmbeddedBackquotes) {
  st::Writer out;
  // ident adds the quotes, while raw passes its text through as it is, so a name must go through
  // ident. The 6 characters of the second name become 9: two outer quotes and one doubled
  // backquote.
  out.ident("plain").raw(" ").ident("we`ird");
  // finish is called on the moved writer, which is not used again after it has handed over its
  // text.
  EXPECT_EQ(std::move(out).finish().text, "`plain` `we``ird`");
}

}  // namespace
