// Reading one whole board for display through the repositories (15 items, each with 3 states that
// have a title, an icon and a colour, and 2 triggers of 5 actions), against the same reads written
// by hand with statements prepared once on the raw SQLite API.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/entities/deck.hpp"
#include "persistence/migrations/migrations.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/sqlite/connection.hpp"
#include "persistence/state_document.hpp"
#include "prepared.hpp"
#include "ratio.hpp"

namespace {

namespace domain = korvel::domain;
namespace sqlite = korvel::persistence::sqlite;

// Seeds one in-memory SQLite database and times two ways of building the same BoardView from it:
// one through the repository classes, one stepping prepared statements and filling the domain
// structs column by column. Both benchmarks share the connection from database(), which is seeded
// on first use and so before either timed loop. The hand-written benchmark first compares the
// results of both ways and ends the process when they differ. The pair registered at the end turns
// the two timings into one ratio with a target.
constexpr int item_count = 15;

// Exits with status 1 before run_main reaches its ratios, so a failed setup or read leaves no
// verdict line that could pass for a result.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "repositories_bench: %s\n", what.c_str());
  std::exit(1);
}

// A migrated in-memory database holding board 1 with its items.
sqlite::Connection& database() {
  // The lambda runs once, on the first call; Google Benchmark may call a benchmark function
  // several times, and later calls get the same seeded connection.
  static sqlite::Connection db = [] {
    auto opened = sqlite::Connection::open(":memory:");
    if (!opened) die(opened.error().message());
    if (!korvel::persistence::customize_connection(*opened)) die("customize");
    if (!korvel::persistence::migrations::apply_pending_migrations(*opened)) die("migrate");
    std::string script = R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home');
      INSERT INTO page (board_id, position) VALUES (1, 0);
    )sql";
    // These counters run on across all items, so ids are unique in the whole database: 45 states,
    // 30 action lists and 150 actions for 15 items.
    int state = 0;
    int list = 0;
    int action = 0;
    for (int item = 1; item <= item_count; ++item) {
      // The adjacent literals join into one JSON document. It goes into the SQL between single
      // quotes, so it must contain none itself.
      const std::string document =
          R"({"id":1,"uuid":"s","title":{"value":"Mute","align":"Top","font":null,"color":"#fff","size":12},)"
          R"("icon":{"id":1,"path":"core/mic.svg","version":1,"color":null,"scale":80,"mode":"stroke"},)"
          R"("color":{"value":"#123"}})";
      // Row and column come from the item number, so no two items share a cell: item 1 is at row
      // 0, column 1, item 5 at row 1, column 0, and item 15 at row 3, column 0.
      script += "INSERT INTO item (id, board_id, row, col, state) VALUES (" + std::to_string(item) + ", 1, " +
                std::to_string(item / 5) + ", " + std::to_string(item % 5) + ", '" + document + "');\n";
      for (int s = 0; s < 3; ++s) {
        const std::string id = std::to_string(++state);
        script += "INSERT INTO state (id, uuid, item_id, title) VALUES (" + id + ", 's" + id + "', " +
                  std::to_string(item) + ", 'State');\n";
        // Each state gets exactly one title, one icon and one colour, so the hand-written join
        // yields one row per state.
        script += "INSERT INTO title (state_id, font, title, align, color, size) VALUES (" + id +
                  ", 'Inter', 'Mute', 'middle', '#fff', 14);\n";
        script += "INSERT INTO icon (state_id, position, path, version, color, scale, mode) VALUES (" + id +
                  ", 0, 'core/mic.svg', 2, '#f80', 80, 'fill');\n";
        script += "INSERT INTO color (state_id, color) VALUES (" + id + ", '#202830');\n";
      }
      // Item n gets action lists 2n-1 and 2n. read_item depends on there being exactly two.
      for (const char* kind : {"press", "release"}) {
        const std::string list_id = std::to_string(++list);
        script += "INSERT INTO action_list (id) VALUES (" + list_id + ");\n";
        script += "INSERT INTO trigger (action_list_id, item_id, type) VALUES (" + list_id + ", " +
                  std::to_string(item) + ", '" + kind + "');\n";
        // Positions are inserted from 4 down to 0, so id order is the reverse of position order:
        // action 1 has position 4 and action 5 has position 0. A reader that forgot to sort by
        // position would give a different result.
        for (int position = 4; position >= 0; --position) {
          const std::string action_id = std::to_string(++action);
          script += "INSERT INTO action (id, uuid, action_list_id, type, \"group\", position, settings) VALUES (" +
                    action_id + ", 'a" + action_id + "', " + list_id + ", 'delay', 'system', " +
                    std::to_string(position) + ", '{\"ms\":10}');\n";
        }
      }
    }
    if (!opened->execute_script(script)) die("seed");
    return std::move(*opened);
  }();
  return db;
}

// ---- through the repositories ----

template <class T>
T must(domain::Result<std::optional<T>> result, const char* what) {
  // An error and an empty optional are told apart: the first means the read failed, the second
  // that there is no such row.
  if (!result) die(std::string(what) + ": " + result.error().to_string());
  if (!*result) die(std::string(what) + ": missing");
  return std::move(**result);
}

// Both ways fill this same structure, so their results can be compared and both pay for building
// it.
struct BoardView {
  domain::Board board;
  std::vector<domain::Item> items;
};

BoardView read_with_repositories(sqlite::Connection& db) {
  // Static, so that constructing the repositories is not paid for in every iteration.
  static const korvel::persistence::SqliteBoardRepository boards;
  static const korvel::persistence::SqliteItemRepository items;
  BoardView view;
  view.board = must(boards.find(db, 1), "board");
  auto listed = items.list_by_board(db, 1);
  if (!listed) die(listed.error().to_string());
  for (domain::Item& item : *listed) {
    // The listed item is moved in and its detailed form comes back as the result; the element left
    // in the list is not used again.
    auto detailed = items.load_details(db, std::move(item));
    if (!detailed) die("item: " + detailed.error().to_string());
    view.items.push_back(std::move(*detailed));
  }
  return view;
}

// ---- by hand ----

using korvel::bench::Prepared;

// NULL becomes an empty string. The text is fetched before its byte count, because fetching may
// convert the value, and it is copied because SQLite's pointer does not outlast the next step.
std::string text(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}
// Keeps NULL apart from an empty string, which text() alone would not. The type is asked first,
// since it is no longer reliable after a conversion.
std::optional<std::string> opt_text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return text(s, i);
}
// Without the type check a NULL would read as 0.
std::optional<std::int32_t> opt_int(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int(s, i);
}
// Text that the parser rejects gives nullopt just as NULL does, so an unknown value is dropped and
// not reported.
template <class E>
std::optional<E> opt_enum(sqlite3_stmt* s, int i, std::expected<E, std::string> (*from)(std::string_view)) {
  auto value = opt_text(s, i);
  if (!value) return std::nullopt;
  auto parsed = from(*value);
  return parsed ? std::optional<E>(*parsed) : std::nullopt;
}

// Reads by column number, so it must keep to the column order of the actions query in HandWritten.
domain::Action action_at(sqlite3_stmt* s) {
  return domain::Action{sqlite3_column_int(s, 0), text(s, 1),     sqlite3_column_int(s, 2),      text(s, 3), text(s, 4),
                        sqlite3_column_int(s, 5), opt_text(s, 6), sqlite3_column_int(s, 7) != 0, {}};
}

// The readers below take columns by number, so a change to a column list here needs the same
// change there. The ten places in the child list query match two lists of five actions.
struct HandWritten {
  explicit HandWritten(sqlite3* db)
      : board(db,
              "SELECT board.id, board.profile_id, board.uuid, board.name, board.icon, board.auto_return, "
              "page.board_id, page.position FROM board LEFT OUTER JOIN page ON page.board_id = board.id "
              "WHERE board.id = ?"),
        item_ids(db, "SELECT id FROM item WHERE board_id = ?"),
        item(db, "SELECT id, board_id, row, col, state FROM item WHERE id = ?"),
        states(db,
               "SELECT state.id, state.uuid, state.item_id, state.title, title.state_id, title.font, title.title, "
               "title.align, title.color, title.size, icon.id, icon.path, icon.version, icon.color, icon.scale, "
               "icon.mode, color.state_id, color.color FROM state LEFT OUTER JOIN title ON title.state_id = state.id "
               "LEFT OUTER JOIN icon ON icon.state_id = state.id LEFT OUTER JOIN color ON color.state_id = state.id "
               "WHERE state.item_id = ? ORDER BY state.id"),
        triggers(db, "SELECT id, action_list_id, item_id, type FROM trigger WHERE item_id = ? ORDER BY id"),
        events(db, "SELECT id FROM event WHERE item_id = ? ORDER BY id"),
        actions(db,
                "SELECT id, uuid, action_list_id, type, \"group\", position, settings, enabled FROM action "
                "WHERE action_list_id IN (?, ?) ORDER BY position"),
        children(db,
                 "SELECT id, action_id, action_list_id, role FROM action_child_list WHERE action_id IN "
                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

  Prepared board, item_ids, item, states, triggers, events, actions, children;
};

// Runs six queries per item, so a board of 15 items takes 90, plus the two in read_by_hand.
domain::Item read_item(HandWritten& q, std::int32_t id) {
  domain::Item out;
  sqlite3_stmt* s = q.item.start();
  sqlite3_bind_int(s, 1, id);
  if (sqlite3_step(s) != SQLITE_ROW) die("item");
  out = domain::Item{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 2),
                     sqlite3_column_int(s, 3), korvel::persistence::decode_item_state(opt_text(s, 4))};

  s = q.states.start();
  sqlite3_bind_int(s, 1, id);
  while (sqlite3_step(s) == SQLITE_ROW) {
    domain::State state{sqlite3_column_int(s, 0), text(s, 1), sqlite3_column_int(s, 2), opt_text(s, 3), {}, {}, {}};
    // Column 4 is the title's join key, NULL when the state has no title row. Testing it, and not
    // the title text, keeps a title whose own fields are NULL.
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) {
      // The struct's order is not the query's: the text is column 6 and the font column 5.
      state.title = domain::TitleState{opt_text(s, 6), opt_enum(s, 7, domain::text_align_from_str), opt_text(s, 5),
                                       opt_text(s, 8), opt_int(s, 9)};
    }
    if (sqlite3_column_type(s, 10) != SQLITE_NULL) {
      state.icon = domain::IconState{
          sqlite3_column_int(s, 10), text(s, 11),    sqlite3_column_int(s, 12),
          opt_text(s, 13),           opt_int(s, 14), opt_enum(s, 15, domain::icon_color_mode_from_str)};
    }
    if (sqlite3_column_type(s, 16) != SQLITE_NULL) {
      state.color = domain::ColorState{opt_text(s, 17)};
    }
    // One state is added per joined row, so a second icon for a state would make that state appear
    // twice.
    out.states.push_back(std::move(state));
  }

  s = q.triggers.start();
  sqlite3_bind_int(s, 1, id);
  while (sqlite3_step(s) == SQLITE_ROW) {
    auto kind = domain::trigger_type_from_str(text(s, 3));
    if (!kind) continue;
    out.triggers.push_back(
        domain::Trigger{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 2), *kind, {}});
  }

  s = q.events.start();
  sqlite3_bind_int(s, 1, id);
  // The rows are stepped through and dropped, so the query's cost counts although nothing is kept;
  // the seed holds no events.
  while (sqlite3_step(s) == SQLITE_ROW) {
  }

  // The actions query has two list places and both triggers are indexed below, so any other count
  // must stop here.
  if (out.triggers.size() != 2) die("the baseline reads exactly two trigger lists");
  s = q.actions.start();
  sqlite3_bind_int(s, 1, out.triggers[0].action_list_id);
  sqlite3_bind_int(s, 2, out.triggers[1].action_list_id);
  std::unordered_map<std::int32_t, std::vector<domain::Action>> by_list;
  std::vector<std::int32_t> action_ids;
  while (sqlite3_step(s) == SQLITE_ROW) {
    domain::Action action = action_at(s);
    action_ids.push_back(action.id);
    // Rows of both lists arrive mixed, sorted by position only; appending each to its own list
    // keeps that list in order.
    by_list[action.action_list_id].push_back(std::move(action));
  }
  s = q.children.start();
  // The query has ten places, so an eleventh action would not be looked up.
  for (std::size_t i = 0; i < action_ids.size() && i < 10; ++i) {
    sqlite3_bind_int(s, static_cast<int>(i) + 1, action_ids[i]);
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
  }
  for (domain::Trigger& trigger : out.triggers) {
    // A list without actions gets an empty vector here, as the lookup creates the missing entry.
    trigger.actions = std::move(by_list[trigger.action_list_id]);
  }
  return out;
}

BoardView read_by_hand(HandWritten& q) {
  BoardView view;
  sqlite3_stmt* s = q.board.start();
  sqlite3_bind_int(s, 1, 1);
  if (sqlite3_step(s) != SQLITE_ROW) die("board");
  view.board = domain::Board{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1),      text(s, 2),  opt_text(s, 3),
                             opt_text(s, 4),           sqlite3_column_int(s, 5) != 0, std::nullopt};
  if (sqlite3_column_type(s, 6) != SQLITE_NULL) {
    view.board.page = domain::Page{sqlite3_column_int(s, 6), sqlite3_column_int(s, 7)};
  }
  std::vector<std::int32_t> ids;
  // The query names no order, yet the check in BM_ReadBoardByHand compares items by index, so this
  // order must agree with that of list_by_board.
  s = q.item_ids.start();
  sqlite3_bind_int(s, 1, 1);
  while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(sqlite3_column_int(s, 0));
  for (std::int32_t id : ids) {
    view.items.push_back(read_item(q, id));
  }
  return view;
}

void BM_ReadBoardThroughRepositories(benchmark::State& state) {
  sqlite::Connection& db = database();
  for (auto _ : state) {
    BoardView view = read_with_repositories(db);
    // Keeps the compiler from dropping the read. The view is destroyed inside the iteration, so
    // freeing it is timed on both sides.
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ReadBoardThroughRepositories);

void BM_ReadBoardByHand(benchmark::State& state) {
  sqlite::Connection& db = database();
  // Prepared outside the timed loop, so the baseline pays only for binding, stepping and copying.
  HandWritten queries(db.handle());
  // Both ways must read the same thing, or the comparison says nothing.
  BoardView by_hand = read_by_hand(queries);
  BoardView through = read_with_repositories(db);
  if (by_hand.items.size() != item_count || by_hand.board != through.board) die("the two reads differ");
  for (std::size_t i = 0; i < by_hand.items.size(); ++i) {
    if (by_hand.items[i] != through.items[i]) die("the two reads differ at item " + std::to_string(i));
  }
  for (auto _ : state) {
    BoardView view = read_by_hand(queries);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ReadBoardByHand);

}  // namespace

// The names must equal the registered benchmark names; otherwise a median is 0, the figure becomes
// -1 and the verdict is missed. With 300 µs through the repositories and 200 µs by hand the figure
// is 1.5, which still meets the target.
KORVEL_BENCH_RATIO("one board for display: repositories vs hand-written", "BM_ReadBoardThroughRepositories",
                   "BM_ReadBoardByHand", korvel::bench::at_most(1.5));
KORVEL_BENCH_MAIN();
