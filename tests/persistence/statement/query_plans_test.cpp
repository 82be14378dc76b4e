// The query plans of the program's statements and of the look-ups SQLite makes when a delete of a
// parent row cascades: none of them reads a whole table that grows with the deck where an index
// could find the rows it needs. A statement that reads such a table whole on purpose says so below,
// with the tables it may read whole.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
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
#include "persistence/statement/catalogue/plugin.hpp"
#include "persistence/statement/catalogue/profile.hpp"
#include "persistence/statement/catalogue/queue.hpp"
#include "persistence/statement/catalogue/routine.hpp"
#include "persistence/statement/catalogue/routine_param.hpp"
#include "persistence/statement/catalogue/state.hpp"
#include "persistence/statement/catalogue/style.hpp"
#include "persistence/statement/catalogue/title.hpp"
#include "persistence/statement/catalogue/trigger.hpp"
#include "persistence/statement/catalogue/variable.hpp"
#include "persistence/statement/db_fixture.hpp"

namespace {
namespace query_plans {

namespace st = korvel::persistence::statement;
namespace domain = korvel::domain;

// The tables whose rows grow with the boards, items and actions of the deck. The others hold a row
// per profile, device, queue, group, plugin or variable.
const std::set<std::string> deck_tables = {
    "board", "page",   "item",        "state",  "title",             "icon",    "color",         "trigger",
    "action", "action_list", "action_child_list", "event", "event_source", "routine", "routine_param",
};

// One statement to plan. The name is only a label for failure messages and nothing compares it
// with the call beside it, so the two have to be kept in step by hand.
struct PlanCase {
  const char* name;
  // Only the text is used by the test below. The values and the caching choice it carries play no
  // part, since the plan is prepared from the text alone.
  st::Sql sql;
  // The deck tables this statement reads whole because it wants every row of them.
  std::set<std::string> reads_whole = {};
};

// Arguments for the statements that take a list. They must not be empty: an empty list is written
// as the constant test 1=0, and a plan of that would not show whether an index finds the rows.
const std::vector<std::int32_t> two_ids{1, 2};
const std::vector<std::string> two_roles{"then", "else"};

// Lists the statements to check by calling the catalogue with sample arguments. Nothing derives
// the list from the catalogue, so a new statement is checked only once it has a row here. The ids
// need not exist: the statements are planned and not run, so the inserts and deletes among them
// leave the database as it was.
std::vector<PlanCase> statement_cases() {
  using namespace st;
  const domain::NewAction action_values{.uuid = "a", .action_list_id = 1, .kind = "delay", .group = "system"};
  // An empty change set builds an error instead of a statement, so this one and client_changes
  // each get one entry.
  domain::ActionChangeSet action_changes;
  action_changes.position = 1;
  domain::ClientChangeSet client_changes;
  client_changes.board_id = 2;
  const domain::NewBoard new_board{.profile_id = 1, .uuid = "b", .page_position = 0};
  const domain::NewEvent new_event{.action_list_id = 1, .item_id = 1};
  const domain::IconState icon_state{.path = "a.svg", .version = 1};
  const domain::TitleState title_state{.value = "T"};
  const domain::Style style{.profile_id = 1, .spacing = 2};
  // Holds a value on purpose, since an absent one can change the text: color::upsert without a
  // colour leaves that column out of its INSERT list.
  const std::optional<std::string> text = "x";
  // The two change-set updates return a result that may hold an error, while the other calls
  // return the Sql itself. This takes the statement out of the result, which must hold one; the
  // single entry set in each change set above sees to that.
  auto update = [](korvel::persistence::sqlite::SqlResult<Sql> built) { return std::move(*built); };
  // The optional third element permits a whole read and does not demand one: a statement that
  // stops scanning its table still passes with the entry left in. It is needed only for names in
  // deck_tables. queue::list, for example, has no WHERE clause and reads its whole table, yet
  // needs no entry because queue is not in that set.
  return {
      {"action::list_by_lists", action::list_by_lists(two_ids)},
      {"action::list_by_list", action::list_by_list(1)},
      {"action::list_places_by_lists", action::list_places_by_lists(two_ids)},
      {"action::find_by_uuid", action::find_by_uuid("a")},
      // The plugin catalogue asks which stored actions use a plugin's group.
      {"action::list_by_group", action::list_by_group("plugin"), {"action"}},
      {"action::insert", action::insert(action_values)},
      {"action::update", update(action::update(1, action_changes))},
      {"action::overwrite", action::overwrite(1, action_values)},
      {"action::delete_many", action::delete_many(two_ids)},
      {"action::delete_by_lists", action::delete_by_lists(two_ids)},
      {"action_child_list::list_by_actions", action_child_list::list_by_actions(two_ids)},
      {"action_child_list::find_by_role", action_child_list::find_by_role(1, "then")},
      {"action_child_list::insert", action_child_list::insert(1, 2, "then")},
      {"action_child_list::delete_by_action", action_child_list::delete_by_action(1)},
      {"action_child_list::delete_roles", action_child_list::delete_roles(1, two_roles)},
      {"action_list::insert", action_list::insert()},
      {"action_list::delete_many", action_list::delete_many(two_ids)},
      {"board::find", board::find(1)},
      {"board::list_by_profile", board::list_by_profile(1)},
      {"board::first_id_of_profile", board::first_id_of_profile(1)},
      {"board::find_by_uuid", board::find_by_uuid(1, "b")},
      {"board::insert", board::insert(new_board)},
      {"board::insert_page", board::insert_page(1, 0, true)},
      {"board::update", board::update(domain::BoardChangeSet{1, "B", false})},
      {"board::set_page_position", board::set_page_position(1, 2)},
      {"board::delete_board", board::delete_board(1)},
      {"board::delete_page", board::delete_page(1)},
      {"client::find", client::find(1)},
      {"client::find_by_uuid", client::find_by_uuid("c")},
      {"client::list", client::list()},
      {"client::insert", client::insert("c", "Phone", 1, 1)},
      {"client::update", update(client::update(1, client_changes))},
      {"client::delete_client", client::delete_client(1)},
      {"color::upsert", color::upsert(1, text)},
      {"color::delete_by_state", color::delete_by_state(1)},
      {"event::find", event::find(1)},
      {"event::list_by_item", event::list_by_item(1)},
      {"event::list_by_board", event::list_by_board(1)},
      {"event::list_by_items", event::list_by_items(two_ids)},
      {"event::list_by_profile", event::list_by_profile(1)},
      {"event::list_by_group", event::list_by_group(1)},
      {"event::list_global", event::list_global()},
      {"event::list_by_ids", event::list_by_ids(two_ids)},
      // Counts every event of every queue, for the queue list.
      {"event::count_by_queue", event::count_by_queue(), {"event"}},
      {"event::insert", event::insert(new_event)},
      {"event::set_group", event::set_group(1, 2)},
      {"event::rename", event::rename(1, "e")},
      {"event::set_enabled", event::set_enabled(1, false)},
      {"event::set_item", event::set_item(1, 2)},
      {"event::set_queue", event::set_queue(1, std::nullopt)},
      {"event::update", event::update(1, "e", text)},
      {"event::delete_many", event::delete_many(two_ids)},
      {"event_group::find", event_group::find(1)},
      {"event_group::list", event_group::list()},
      {"event_group::insert", event_group::insert("g")},
      {"event_group::rename", event_group::rename(1, "g")},
      {"event_group::set_enabled", event_group::set_enabled(1, true)},
      {"event_group::delete_group", event_group::delete_group(1)},
      {"event_source::list_by_events", event_source::list_by_events(two_ids)},
      {"event_source::list_by_profile", event_source::list_by_profile(1)},
      {"event_source::list_by_event", event_source::list_by_event(1)},
      {"event_source::event_ids_by_source", event_source::event_ids_by_source("plugin", "tick")},
      {"event_source::insert", event_source::insert(1, "plugin", "tick", text)},
      {"event_source::update", event_source::update(1, "plugin", "tick", text)},
      {"event_source::delete_source", event_source::delete_source(1)},
      {"event_source::delete_by_event", event_source::delete_by_event(1)},
      {"icon::upsert", icon::upsert(1, icon_state)},
      {"icon::find_id", icon::find_id(1)},
      {"icon::delete_by_state", icon::delete_by_state(1)},
      {"item::find", item::find(1)},
      {"item::list_by_board", item::list_by_board(1)},
      {"item::list_by_profile", item::list_by_profile(1)},
      {"item::find_at", item::find_at(1, 0, 0)},
      {"item::insert", item::insert(1, 0, 0, text)},
      {"item::update", item::update(1, 1, 0, 0, text)},
      {"item::write_state", item::write_state(1, text)},
      {"item::delete_at", item::delete_at(1, 0, 0)},
      {"item::ids_of_board", item::ids_of_board(1, 8)},
      {"item::delete_many", item::delete_many(two_ids)},
      {"layout::upsert", layout::upsert(domain::Layout{1, 3, 5})},
      {"plugin::list", plugin::list()},
      {"plugin::find", plugin::find(1)},
      {"plugin::find_by_name", plugin::find_by_name("p")},
      {"plugin::upsert", plugin::upsert("p", text)},
      {"plugin::set_settings", plugin::set_settings(1, text)},
      {"profile::list_with_settings", profile::list_with_settings()},
      {"profile::find_with_settings", profile::find_with_settings(1)},
      {"profile::list_ids", profile::list_ids()},
      {"profile::insert", profile::insert("P")},
      {"profile::rename", profile::rename(1, "P")},
      {"profile::delete_profile", profile::delete_profile(1)},
      {"profile::mark_deleting", profile::mark_deleting(1)},
      {"profile::list_deleting", profile::list_deleting()},
      {"queue::find", queue::find(1)},
      {"queue::list", queue::list()},
      {"queue::insert", queue::insert("q")},
      {"queue::rename", queue::rename(1, "q")},
      {"queue::delete_queue", queue::delete_queue(1)},
      {"routine::find", routine::find(1)},
      {"routine::find_by_uuid", routine::find_by_uuid("r")},
      {"routine::list", routine::list(), {"routine"}},
      {"routine::insert", routine::insert("r", 1, "R", text)},
      {"routine::update", routine::update(1, "R", text)},
      {"routine::delete_routine", routine::delete_routine(1)},
      {"routine_param::list_by_routine", routine_param::list_by_routine(1)},
      {"routine_param::list_all", routine_param::list_all(), {"routine_param"}},
      {"routine_param::insert", routine_param::insert(1, "k", "K", domain::VariableType::Number, 0)},
      {"routine_param::update", routine_param::update(1, "K", 1)},
      {"routine_param::delete_many", routine_param::delete_many(two_ids)},
      {"state::list_by_item", state::list_by_item(1)},
      {"state::list_by_profile", state::list_by_profile(1)},
      {"state::list_ids_by_item", state::list_ids_by_item(1)},
      {"state::find_in_item", state::find_in_item(1, 2)},
      {"state::find_snapshot_in_item", state::find_snapshot_in_item(1, 2)},
      {"state::find_next_snapshot_in_item", state::find_next_snapshot_in_item(1, 2)},
      {"state::insert", state::insert(1, "s", text)},
      {"state::update", state::update(1, 1, "s", text)},
      {"state::delete_many", state::delete_many(two_ids)},
      {"style::upsert", style::upsert(style)},
      {"title::upsert", title::upsert(1, title_state)},
      {"title::delete_by_state", title::delete_by_state(1)},
      {"trigger::list_by_item", trigger::list_by_item(1)},
      {"trigger::list_by_board", trigger::list_by_board(1)},
      {"trigger::list_by_items", trigger::list_by_items(two_ids)},
      {"trigger::list_by_profile", trigger::list_by_profile(1)},
      {"trigger::find_by_action_list", trigger::find_by_action_list(1)},
      {"trigger::insert", trigger::insert(1, 1, domain::TriggerType::Press)},
      {"trigger::set_type", trigger::set_type(1, domain::TriggerType::Release)},
      {"trigger::delete_many", trigger::delete_many(two_ids)},
      {"trigger::delete_by_item", trigger::delete_by_item(1)},
      {"variable::find_by_uuid", variable::find_by_uuid("v")},
      {"variable::list", variable::list()},
      {"variable::insert", variable::insert("v", "V", domain::VariableType::String, false, "")},
      {"variable::update", variable::update(1, "V", true, "1")},
      {"variable::delete_by_uuid", variable::delete_by_uuid("v")},
  };
}

// Plans SQL against the schema that the migrations build, so the indexes the planner can choose
// from are the ones the migrations create.
class QueryPlans : public korvel::test::MigratedDb {
 protected:
  // The detail lines of the plan of `text`; parameters stay unbound, which leaves the plan as it is.
  std::vector<std::string> plan(const std::string& text) {
    // SQLite leaves this null when the prepare fails. The loop below then does not run and the
    // plan comes back empty; an empty plan shows no scans, so the EXPECT on the prepare is what
    // makes the test fail in that case.
    sqlite3_stmt* statement = nullptr;
    // With this prefix SQLite returns rows that describe the plan and does not carry out the
    // statement itself.
    const std::string explain = "EXPLAIN QUERY PLAN " + text;
    EXPECT_EQ(sqlite3_prepare_v2(db->handle(), explain.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db->handle()) << "\n" << text;
    std::vector<std::string> details;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      // Column 3 of a plan row is its readable detail text. SQLite owns that buffer and may reuse
      // it on the next step, so the text is copied into a string at once.
      details.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
    }
    // Finalizing a null statement does nothing, so the failed prepare needs no branch of its own.
    sqlite3_finalize(statement);
    return details;
  }

  // The deck tables that a plan reads whole: its "SCAN <table>" lines, with or without an index,
  // since a scan through an index still visits every row.
  static std::set<std::string> scanned(const std::vector<std::string>& details) {
    std::set<std::string> tables;
    for (const auto& detail : details) {
      // Index look-ups appear as "SEARCH ..." lines and are passed over here, as are lines for
      // sorting and other steps.
      if (!detail.starts_with("SCAN ")) continue;
      // Takes the word after "SCAN ". In "SCAN action USING INDEX i" the next space is at 11, so
      // 11 - 5 = 6 characters give "action". With no further space, find returns npos; the count
      // is then still huge and substr stops at the end of the line.
      std::string table = detail.substr(5, detail.find(' ', 5) - 5);
      // The whole word is compared, so event_group is not mistaken for event. Words that name no
      // deck table, such as a small table or a subquery, drop out here.
      if (deck_tables.contains(table)) tables.insert(table);
    }
    return tables;
  }

  // Runs a query and returns its rows as tuples, with one type in Ts for each selected column, in
  // the same order. A failed fetch records a test failure and yields no rows, so the caller has to
  // check for an empty result before it relies on a loop over them.
  template <class... Ts>
  std::vector<std::tuple<Ts...>> rows(const std::string& sql) {
    auto select = db->prepare(sql, korvel::persistence::sqlite::Caching::uncached);
    EXPECT_TRUE(select) << select.error().message();
    auto all = select->template fetch_all<Ts...>();
    EXPECT_TRUE(all) << all.error().message();
    return all ? *all : std::vector<std::tuple<Ts...>>{};
  }
};

// Indents each plan line by two spaces and ends it with a newline, for the failure messages.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "  " + line + "\n";
  return text;
}

// Plans each case and reports the deck tables it scans without permission. EXPECT is used rather
// than ASSERT, so one run lists all the offending statements and not just the first.
TEST_F(QueryPlans, NoStatementReadsADeckTableWholeWhereAnIndexCouldFindItsRows) {
  for (const auto& c : statement_cases()) {
    const auto details = plan(c.sql.text);
    std::set<std::string> unexpected;
    for (const auto& table : scanned(details)) {
      if (!c.reads_whole.contains(table)) unexpected.insert(table);
    }
    // The streamed operands are evaluated only when the expectation fails, and then the set has at
    // least one element for begin() to point at. Only the first table is named; the printed plan
    // shows the rest.
    EXPECT_TRUE(unexpected.empty()) << c.name << " reads " << *unexpected.begin() << " whole:\n"
                                    << c.sql.text << "\n" << joined(details);
  }
}

// A delete of a parent row makes SQLite find the rows of every table whose foreign key points at it:
// it deletes them (CASCADE, then on down from them), sets their key to NULL (SET NULL), or refuses
// when there are any (RESTRICT, NO ACTION). Those look-ups are planned like the statements below,
// which are read from the schema itself, so a key added later is checked without a change here.
TEST_F(QueryPlans, NoDeleteOfADeckRowCascadesIntoAWholeTableRead) {
  // One row per foreign key column in the schema: the child table, the parent it refers to, the
  // child's column and the delete action. "table" and "from" are quoted because they are SQL
  // keywords. The tuple order has to match the binding in the loop below.
  const auto keys = rows<std::string, std::string, std::string, std::string>(
      "SELECT m.name, f.\"table\", f.\"from\", f.on_delete FROM sqlite_master AS m, "
      "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' ORDER BY 1, 3");
  // Without this check a query that returned nothing would leave no look-up to plan.
  ASSERT_FALSE(keys.empty());
  // The program deletes an event's and a routine's rows by deleting the action list they own.
  for (const std::string root : {"profile", "board", "item", "event", "routine", "action_list"}) {
    // reached holds the tables whose rows this delete can remove, the root included; next holds
    // those whose children are still to be examined. It is used as a stack, and the order of
    // visits does not affect which look-ups are checked.
    std::set<std::string> reached{root};
    std::vector<std::string> next{root};
    std::set<std::string> checked;
    while (!next.empty()) {
      // A copy, since pop_back destroys the element and a later push_back may move the others.
      const std::string parent = next.back();
      next.pop_back();
      for (const auto& [child, referenced, column, on_delete] : keys) {
        if (referenced != parent) continue;
        std::string lookup;
        if (on_delete == "CASCADE") {
          // For a CASCADE key in column item_id of table state this gives DELETE FROM "state"
          // WHERE "item_id" = ?. The names are quoted because some of them, such as trigger, are
          // keywords.
          lookup = "DELETE FROM \"" + child + "\" WHERE \"" + column + "\" = ?";
          // Only CASCADE leads further down, because only there do child rows vanish and set off
          // look-ups of their own. A table is pushed the first time it is reached, so a cycle of
          // keys or a table that refers to itself still ends the walk.
          if (reached.insert(child).second) next.push_back(child);
        } else if (on_delete == "SET NULL") {
          // The child rows stay, so nothing below them is touched and the child is not pushed.
          lookup = "UPDATE \"" + child + "\" SET \"" + column + "\" = NULL WHERE \"" + column + "\" = ?";
        } else {
          // Takes every other action, RESTRICT and NO ACTION among them. Whether a matching row
          // exists is all that matters, so no column is read.
          lookup = "SELECT 1 FROM \"" + child + "\" WHERE \"" + column + "\" = ?";
        }
        // Skips a look-up already planned for this root. This test comes after the push above, so
        // skipping the plan does not cut the walk short.
        if (!checked.insert(lookup).second) continue;
        const auto details = plan(lookup);
        // Look-ups get no list of permitted tables, unlike the statements above: a scan of a deck
        // table fails here in each case, while one of a small table is filtered out by scanned.
        const auto whole = scanned(details);
        EXPECT_TRUE(whole.empty()) << "deleting a " << root << " row, the look-up through " << child << "." << column
                                   << " (" << on_delete << ") reads " << (whole.empty() ? "" : *whole.begin())
                                   << " whole:\n" << joined(details);
      }
    }
    // A root that no CASCADE key refers to would leave only itself in reached. That fails here, so
    // a renamed table or a lost key cannot make the walk pass by checking next to nothing.
    EXPECT_GT(reached.size(), 1u) << root;
  }
}

}  // namespace query_plans
}  // namespace
