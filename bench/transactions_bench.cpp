// Write throughput through DbWriter::write, against the same body run bare between BEGIN and COMMIT on
// the same connection: renaming a profile (a one-statement body) and saving a whole item (3 states, 2
// triggers of 5 actions) over its stored rows. The item save is also timed against the same rows
// written by statements prepared once on the raw SQLite API, in one BEGIN/COMMIT: its floor.
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "deck_database.hpp"
#include "persistence/errors.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/state_document.hpp"
#include "persistence/transactions/item_transactions.hpp"
#include "prepared.hpp"
#include "ratio.hpp"
#include "support/uuid.hpp"

namespace {

namespace domain = korvel::domain;
namespace persistence = korvel::persistence;
namespace tx = korvel::persistence::transactions;
using persistence::sqlite::Connection;

using korvel::bench::die;

struct Fixture {
  Fixture() {
    // Each save's B-tree balancing takes a large block from malloc and frees it; with glibc's default
    // thresholds that block grows the heap and is trimmed back on every save, and the page faults of
    // that dance, not SQLite, then decide the hand-written floor (it measured 3.5 times slower than
    // the code it bounds). Neither side of any pair here gives memory back while the benchmark runs.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    tx::ItemInput first;
    first.board_id = 1;
    for (int s = 0; s < 3; ++s) first.states.push_back(korvel::bench::styled_state());
    for (const char* kind : {"press", "release"}) {
      tx::TriggerInput trigger;
      trigger.type = kind;
      for (int a = 0; a < 5; ++a) {
        tx::EditedAction action;
        action.uuid = korvel::support::new_uuid_v4();
        action.kind = "delay";
        action.group = "system";
        action.settings = "{\"ms\":10}";
        trigger.actions.push_back(std::move(action));
      }
      first.triggers.push_back(std::move(trigger));
    }
    auto saved = handles->writer.write([&](Connection& db) { return items.save_item(db, first); });
    if (!saved || !*saved) die("first save");
    // Every later save names the stored rows by id, as the editor does.
    item = first;
    item.id = (*saved)->id;
    auto states = state_repo.list_by_item(handles->writer.lock().connection(), *item.id);
    auto triggers = trigger_repo.list_by_item(handles->writer.lock().connection(), *item.id);
    if (!states || !triggers) die("read back");
    for (std::size_t i = 0; i < item.states.size(); ++i) item.states[i].id = (*states)[i].id;
    for (std::size_t i = 0; i < item.triggers.size(); ++i) {
      item.triggers[i].id = (*triggers)[i].id;
      auto stored = action_repo.list_by_list(handles->writer.lock().connection(), (*triggers)[i].action_list_id);
      if (!stored) die("actions");
      for (std::size_t a = 0; a < item.triggers[i].actions.size(); ++a)
        item.triggers[i].actions[a].id = (*stored)[a].id;
    }
  }

  korvel::bench::DeckDatabase database{"tx"};
  std::unique_ptr<persistence::DbHandles>& handles = database.handles;
  persistence::SqliteProfileRepository profiles;
  persistence::SqliteItemRepository item_repo;
  persistence::SqliteStateRepository state_repo;
  persistence::SqliteTriggerRepository trigger_repo;
  persistence::SqliteEventRepository event_repo;
  persistence::SqliteEventSourceRepository source_repo;
  persistence::SqliteActionRepository action_repo;
  persistence::SqliteActionListRepository list_repo;
  persistence::SqliteActionChildListRepository child_repo;
  persistence::SqliteTitleRepository titles;
  persistence::SqliteIconRepository icons;
  persistence::SqliteColorRepository colors;
  korvel::bench::NoFiles files;
  tx::ItemTransactions items{tx::ItemRepositories{item_repo,
                                                  state_repo,
                                                  trigger_repo,
                                                  event_repo,
                                                  source_repo,
                                                  {action_repo, list_repo, child_repo},
                                                  titles,
                                                  icons,
                                                  colors},
                             files};
  tx::ItemInput item;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The same body run bare: BEGIN, the body, COMMIT, on the writer's connection under its lock.
template <class Body>
void bare(const persistence::DbWriter& writer, Body body) {
  auto guard = writer.lock();
  if (!guard->execute_script("BEGIN")) die("BEGIN");
  if (!body(guard.connection())) die("body");
  if (!guard->execute_script("COMMIT")) die("COMMIT");
}

void BM_RenameProfileThroughWriter(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto renamed = f.handles->writer.write([&](Connection& db) { return f.profiles.rename(db, 1, "Renamed"); });
    if (!renamed) die(renamed.error().to_string());
  }
}

void BM_RenameProfileBare(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    bare(f.handles->writer, [&](Connection& db) { return f.profiles.rename(db, 1, "Renamed"); });
  }
}

void BM_SaveItemThroughWriter(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto saved = f.handles->writer.write([&](Connection& db) { return f.items.save_item(db, f.item); });
    if (!saved) die(saved.error().to_string());
  }
}

void BM_SaveItemBare(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    bare(f.handles->writer, [&](Connection& db) { return f.items.save_item(db, f.item); });
  }
}

// ---- the same rows written by hand ----

using korvel::bench::Prepared;

void bind_text(sqlite3_stmt* s, int i, std::string_view value) {
  sqlite3_bind_text(s, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}
void bind_text(sqlite3_stmt* s, int i, const std::optional<std::string>& value) {
  if (value) {
    bind_text(s, i, std::string_view(*value));
  } else {
    sqlite3_bind_null(s, i);
  }
}
void bind_int(sqlite3_stmt* s, int i, const std::optional<std::int32_t>& value) {
  if (value) {
    sqlite3_bind_int(s, i, *value);
  } else {
    sqlite3_bind_null(s, i);
  }
}
template <class E>
void bind_enum(sqlite3_stmt* s, int i, const std::optional<E>& value) {
  if (value) {
    bind_text(s, i, domain::as_str(*value));
  } else {
    sqlite3_bind_null(s, i);
  }
}
void done(sqlite3_stmt* s, const char* what) {
  if (sqlite3_step(s) != SQLITE_DONE) die(what);
}
// The one value a write returns; the statement is run to its end so that COMMIT finds no write pending.
std::int32_t returned(sqlite3_stmt* s, const char* what) {
  if (sqlite3_step(s) != SQLITE_ROW) die(what);
  const std::int32_t value = sqlite3_column_int(s, 0);
  done(s, what);
  return value;
}

// The statements of a hand-written save, prepared once for the connection's life.
struct HandWrittenSave {
  explicit HandWrittenSave(sqlite3* db)
      : begin(db, "BEGIN"),
        commit(db, "COMMIT"),
        trigger(db, "UPDATE trigger SET type = ?1 WHERE id = ?2 RETURNING action_list_id"),
        action(db,
               "UPDATE action SET uuid = ?1, action_list_id = ?2, type = ?3, \"group\" = ?4, position = ?5, "
               "settings = ?6, enabled = ?7 WHERE id = ?8"),
        state(db, "UPDATE state SET item_id = ?1, uuid = ?2, title = ?3 WHERE id = ?4"),
        title(db,
              "INSERT INTO title (state_id, font, title, align, color, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
              "ON CONFLICT (state_id) DO UPDATE SET font = excluded.font, title = excluded.title, "
              "align = excluded.align, color = excluded.color, size = excluded.size"),
        icon(db,
             "INSERT INTO icon (state_id, position, path, version, color, scale, mode) "
             "VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (state_id, position) DO UPDATE SET "
             "path = excluded.path, version = excluded.version, color = excluded.color, scale = excluded.scale, "
             "mode = excluded.mode RETURNING id"),
        color(db,
              "INSERT INTO color (state_id, color) VALUES (?1, ?2) ON CONFLICT (state_id) DO UPDATE SET "
              "color = excluded.color"),
        item(db, "UPDATE item SET board_id = ?1, row = ?2, col = ?3, state = ?4 WHERE id = ?5") {}

  Prepared begin, commit, trigger, action, state, title, icon, color, item;
};

// Writes what save_item writes for an item whose states, triggers and actions are all named by id:
// the triggers' kinds and actions, each state with its title, icon and colour, and the item with the
// first state as its current one. It trusts the ids and reads nothing back but the trigger's action
// list and the icon row's id, which the rows it writes need.
void save_by_hand(HandWrittenSave& q, domain::FileStore& files, const tx::ItemInput& item) {
  done(q.begin.start(), "BEGIN");
  for (const auto& trigger : item.triggers) {
    sqlite3_stmt* s = q.trigger.start();
    bind_text(s, 1, std::string_view(trigger.type));
    sqlite3_bind_int(s, 2, *trigger.id);
    const std::int32_t list_id = returned(s, "trigger");
    for (std::size_t position = 0; position < trigger.actions.size(); ++position) {
      const auto& action = trigger.actions[position];
      s = q.action.start();
      bind_text(s, 1, std::string_view(action.uuid));
      sqlite3_bind_int(s, 2, list_id);
      bind_text(s, 3, std::string_view(action.kind));
      bind_text(s, 4, std::string_view(action.group));
      sqlite3_bind_int(s, 5, static_cast<int>(position));
      bind_text(s, 6, action.settings);
      sqlite3_bind_int(s, 7, action.enabled ? 1 : 0);
      sqlite3_bind_int(s, 8, *action.id);
      done(s, "action");
    }
  }
  std::optional<domain::StateSnapshot> current;
  for (const auto& input : item.states) {
    sqlite3_stmt* s = q.state.start();
    sqlite3_bind_int(s, 1, *item.id);
    bind_text(s, 2, std::string_view(input.uuid));
    bind_text(s, 3, input.name);
    sqlite3_bind_int(s, 4, *input.id);
    done(s, "state");

    const domain::TitleState title = input.title.value_or(domain::TitleState{});
    s = q.title.start();
    sqlite3_bind_int(s, 1, *input.id);
    bind_text(s, 2, title.font);
    bind_text(s, 3, title.value);
    bind_enum(s, 4, title.align);
    bind_text(s, 5, title.color);
    bind_int(s, 6, title.size);
    done(s, "title");

    domain::IconState icon = input.icon.value_or(domain::IconState{});
    auto path = files.import_icon(icon.path, input.uuid);
    if (!path) die("icon file");
    icon.path = std::move(*path);
    icon.version += 1;
    s = q.icon.start();
    sqlite3_bind_int(s, 1, *input.id);
    bind_text(s, 2, std::string_view(icon.path));
    sqlite3_bind_int(s, 3, icon.version);
    bind_text(s, 4, icon.color);
    bind_int(s, 5, icon.scale);
    bind_enum(s, 6, icon.mode);
    icon.id = returned(s, "icon");

    std::optional<std::string> color;
    if (input.color) color = input.color->value;
    s = q.color.start();
    sqlite3_bind_int(s, 1, *input.id);
    bind_text(s, 2, color);
    done(s, "color");

    if (!current) {
      current = domain::StateSnapshot{*input.id, input.uuid, title, std::move(icon), domain::ColorState{color}};
    }
  }
  auto document = persistence::encode_item_state(current);
  if (!document) die("state document");
  sqlite3_stmt* s = q.item.start();
  sqlite3_bind_int(s, 1, item.board_id);
  sqlite3_bind_int(s, 2, item.row);
  sqlite3_bind_int(s, 3, item.col);
  bind_text(s, 4, *document);
  sqlite3_bind_int(s, 5, *item.id);
  done(s, "item");
  done(q.commit.start(), "COMMIT");
}

// Every stored row a save may touch, as text, to check that both ways leave the same database.
std::string dump(sqlite3* db) {
  std::string out;
  for (const char* table : {"item", "state", "title", "icon", "color", "trigger", "action_list", "action",
                            "action_child_list", "event"}) {
    const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    out += table;
    out += ":\n";
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        out += p ? p : "NULL";
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(s);
  }
  return out;
}

void BM_SaveItemByHand(benchmark::State& state) {
  auto& f = fixture();
  auto guard = f.handles->writer.lock();
  sqlite3* db = guard.connection().handle();
  HandWrittenSave queries(db);
  // Both ways must leave the same rows, or the comparison says nothing.
  if (!f.items.save_item(guard.connection(), f.item)) die("save");
  const std::string through = dump(db);
  save_by_hand(queries, f.files, f.item);
  if (dump(db) != through) die("the hand-written save leaves other rows than save_item");
  for (auto _ : state) {
    save_by_hand(queries, f.files, f.item);
  }
}

BENCHMARK(BM_RenameProfileThroughWriter);
BENCHMARK(BM_RenameProfileBare);
BENCHMARK(BM_SaveItemThroughWriter);
BENCHMARK(BM_SaveItemBare);
BENCHMARK(BM_SaveItemByHand);

}  // namespace

KORVEL_BENCH_RATIO("rename a profile through DbWriter::write", "BM_RenameProfileThroughWriter", "BM_RenameProfileBare",
                   korvel::bench::no_target());
KORVEL_BENCH_RATIO("save an item through DbWriter::write", "BM_SaveItemThroughWriter", "BM_SaveItemBare",
                   korvel::bench::no_target());
KORVEL_BENCH_RATIO("one item save: DbWriter::write with save_item vs hand-written statements",
                   "BM_SaveItemThroughWriter", "BM_SaveItemByHand", korvel::bench::at_most(1.5));
KORVEL_BENCH_MAIN();
