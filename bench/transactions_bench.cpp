// Write throughput through DbWriter::write, against the same body run bare between BEGIN and COMMIT on
// the same connection: renaming a profile (a one-statement body) and saving a whole item (3 states, 2
// triggers of 5 actions) over its stored rows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "persistence/errors.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/item_write.hpp"
#include "ratio.hpp"
#include "support/uuid.hpp"

namespace {

namespace domain = korvel::domain;
namespace persistence = korvel::persistence;
namespace tx = korvel::persistence::transactions;
using persistence::sqlite::Connection;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "transactions_bench: %s\n", what.c_str());
  std::exit(1);
}

class NoFiles final : public domain::FileStore {
 public:
  domain::Result<std::string> import_icon(std::string_view, std::string_view) override { return std::string(); }
  domain::Result<std::string> import_file(std::string_view) override { return std::string(); }
};

struct Fixture {
  Fixture() {
    folder = std::filesystem::temp_directory_path() / ("korvel-tx-bench-" + korvel::support::new_uuid_v4());
    auto opened = persistence::create_pool(folder, persistence::PoolOptions{.max_size = 2});
    if (!opened) die(opened.error().to_string());
    handles = std::make_unique<persistence::DbHandles>(std::move(*opened));
    auto seeded = handles->writer.lock()->execute_script(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home');
      INSERT INTO page (board_id, position) VALUES (1, 0);
    )sql");
    if (!seeded) die(seeded.error().message());

    tx::ItemInput first;
    first.board_id = 1;
    for (int s = 0; s < 3; ++s) {
      tx::StateInput state;
      state.uuid = korvel::support::new_uuid_v4();
      state.title = domain::TitleState{"Mute", domain::TextAlign::Middle, "Inter", "#fff", 14};
      state.icon = domain::IconState{std::nullopt, "core/mic.svg", 1, std::nullopt, 80, domain::IconColorMode::Fill};
      state.color = domain::ColorState{"#202830"};
      first.states.push_back(std::move(state));
    }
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
  ~Fixture() {
    handles.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  std::unique_ptr<persistence::DbHandles> handles;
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
  NoFiles files;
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

BENCHMARK(BM_RenameProfileThroughWriter);
BENCHMARK(BM_RenameProfileBare);
BENCHMARK(BM_SaveItemThroughWriter);
BENCHMARK(BM_SaveItemBare);

}  // namespace

KORVEL_BENCH_RATIO("rename a profile through DbWriter::write", "BM_RenameProfileThroughWriter", "BM_RenameProfileBare");
KORVEL_BENCH_RATIO("save an item through DbWriter::write", "BM_SaveItemThroughWriter", "BM_SaveItemBare");
KORVEL_BENCH_MAIN();
