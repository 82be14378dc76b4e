// Compiling a stored trigger list of 1,000 actions (state, variable, condition, delay and plugin
// steps, nested if-else and routine calls) read from a SQLite file through the repositories, against
// only loading the same rows through the repositories, read for read.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/compiler/repository_source.hpp"
#include "persistence/migrations/migrations.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/sqlite/connection.hpp"
#include "ratio.hpp"

namespace {

namespace compiler = korvel::application::action_service::compiler;
namespace sqlite = korvel::persistence::sqlite;
using korvel::domain::Action;
using korvel::domain::Result;

// The compiler's reads through the real repositories, as the running program serves them.
struct Repositories {
  korvel::persistence::SqliteTriggerRepository triggers;
  korvel::persistence::SqliteActionRepository actions;
  korvel::persistence::SqliteActionChildListRepository child_lists;
  korvel::persistence::SqliteItemRepository items;
  korvel::persistence::SqliteStateRepository states;
  korvel::persistence::SqliteBoardRepository boards;
  korvel::persistence::SqliteProfileRepository profiles;
  korvel::persistence::SqliteRoutineRepository routines;
  korvel::persistence::SqliteRoutineParamRepository routine_params;

  // The connection comes from the caller, so the compile and the replay of its reads both go
  // through the one connection that the fixture opened.
  compiler::RepositorySource source(sqlite::Connection& db) const {
    return compiler::RepositorySource(
        {triggers, actions, child_lists, items, states, boards, profiles, routines, routine_params}, db);
  }
};

const Repositories& repositories() {
  // Built on the first call and kept until the program exits, so making the repositories is not
  // repeated when a benchmark function is entered again.
  static const Repositories all;
  return all;
}

// Passes reads on to `inner` and keeps each one, so that the load can repeat exactly the reads of a
// compile.
class RecordingSource : public compiler::CompilerSource {
 public:
  explicit RecordingSource(compiler::CompilerSource& inner) : inner_(inner) {}
  // Each closure takes the source as a parameter instead of holding `inner_`, so the caller
  // chooses where a replay goes. Replay into the plain source: a replay into the recorder itself
  // would append to this vector while it is being walked, which invalidates the iterators.
  std::vector<std::function<void(compiler::CompilerSource&)>> reads;

  Result<std::vector<compiler::CompilerTrigger>> list_triggers(std::int32_t id) override {
    // The read is kept before it is forwarded, so one that fails is still recorded and repeated.
    // The id is captured by value because the closure runs long after this call has returned.
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.list_triggers(id)); });
    return inner_.list_triggers(id);
  }
  Result<std::vector<Action>> list_actions(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.list_actions(id)); });
    return inner_.list_actions(id);
  }
  Result<std::optional<std::int32_t>> find_child_list(std::int32_t id, std::string_view role) override {
    // The role arrives as a view whose characters may be gone by the time of the replay, so the
    // closure owns a string copy. The two lookups by uuid below do the same.
    reads.emplace_back([id, role = std::string(role)](compiler::CompilerSource& s) {
      benchmark::DoNotOptimize(s.find_child_list(id, role));
    });
    return inner_.find_child_list(id, role);
  }
  Result<std::optional<compiler::CompilerItem>> find_item(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.find_item(id)); });
    return inner_.find_item(id);
  }
  Result<std::vector<compiler::CompilerState>> list_states(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.list_states(id)); });
    return inner_.list_states(id);
  }
  Result<std::optional<compiler::CompilerBoard>> find_board(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.find_board(id)); });
    return inner_.find_board(id);
  }
  Result<std::optional<compiler::CompilerBoard>> find_board_by_uuid(std::int32_t profile,
                                                                    std::string_view uuid) override {
    reads.emplace_back([profile, uuid = std::string(uuid)](compiler::CompilerSource& s) {
      benchmark::DoNotOptimize(s.find_board_by_uuid(profile, uuid));
    });
    return inner_.find_board_by_uuid(profile, uuid);
  }
  Result<std::optional<std::int32_t>> find_profile(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.find_profile(id)); });
    return inner_.find_profile(id);
  }
  Result<std::optional<compiler::CompilerRoutine>> find_routine_by_uuid(std::string_view uuid) override {
    reads.emplace_back([uuid = std::string(uuid)](compiler::CompilerSource& s) {
      benchmark::DoNotOptimize(s.find_routine_by_uuid(uuid));
    });
    return inner_.find_routine_by_uuid(uuid);
  }
  Result<std::vector<std::string>> list_routine_param_keys(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.list_routine_param_keys(id)); });
    return inner_.list_routine_param_keys(id);
  }

 private:
  // Not owned: the wrapped source has to outlive the recorder.
  compiler::CompilerSource& inner_;
};

class Catalog : public korvel::application::action_service::PluginDeclarations {
 public:
  // The declarations that the stored steps refer to: `toggle` and `notify` appear as actions in
  // the fixture, and `cpu` is the source its conditions read. Renaming one here means changing the
  // JSON and the group and type names in the fixture too.
  Catalog()
      : plugins_(std::make_shared<const std::vector<compiler::CatalogPlugin>>(std::vector<compiler::CatalogPlugin>{
            {.name = "deck.tools",
             .actions = {{.type = "toggle", .produces = {{.key = "result", .type = "boolean"}}, .standalone = false},
                         {.type = "notify", .standalone = true}},
             .sources = {{.key = "volume", .query = false}, {.key = "cpu", .query = true}},
             .events = {{.type = "changed", .fields = {{.key = "level", .type = "number"}}}}}})) {}
  // Hands out another reference to the one immutable vector, so asking for the declarations copies
  // no plugin data.
  Result<std::shared_ptr<const std::vector<compiler::CatalogPlugin>>> plugins() const override { return plugins_; }

 private:
  std::shared_ptr<const std::vector<compiler::CatalogPlugin>> plugins_;
};

// The fixture stores its states under this item, and both benchmarks compile in its context, so
// the two uses have to agree.
constexpr std::int32_t item_id = 1;
// Has to equal the first id that `add_list` gives out, since the benchmarks compile the list by
// this number.
constexpr std::int32_t top_list = 1;

// Two predicates joined by "and": one compares a plugin source with a number, the other a routine
// parameter with a string. The hundred if-else steps all carry this same text.
const char* const condition_settings =
    R"({"condition":{"type":"and","conditions":[{"type":"predicate","source":{"group":"deck.tools","key":"cpu"},"op":"gt","operand":{"type":"number","value":50}},{"type":"predicate","source":{"group":"params","key":"mode"},"op":"eq","operand":{"type":"string","value":"on"}}]}})";

// The stored deck: one list of 1,000 actions; every tenth an if-else whose branches hold two actions,
// every twentieth a call of a routine of four actions with one parameter.
struct Fixture {
  // Declared before `db` because members are initialised in declaration order and the connection
  // is opened from this path.
  std::filesystem::path path;
  sqlite::Connection db;

  Fixture()
      : path(std::filesystem::temp_directory_path() / fmt::format("korvel-compiler-bench-{}.sqlite", ::getpid())),
        db(*sqlite::Connection::open(path.string())) {
    (void)korvel::persistence::migrations::apply_pending_migrations(db);
    (void)db.execute_script("BEGIN");
    // Ids are counted here rather than read back from SQLite, so a row can name its list or parent
    // action at once. The inserts run between one BEGIN and one COMMIT; otherwise SQLite would
    // commit after each statement and the seeding would be far slower.
    std::int32_t next_list = 1;
    std::int32_t next_action = 1;
    auto add_list = [&] {
      const std::int32_t id = next_list++;
      auto s = db.prepare(R"(INSERT INTO "action_list" ("id") VALUES (?1))");
      (void)s->bind_all(id);
      (void)s->execute();
      return id;
    };
    // The caller chooses the position, which has to be unique within a list for the order to be
    // definite. Steps without settings, such as next-state, pass `nullopt`.
    auto add_action = [&](std::int32_t list, std::int32_t position, std::string_view group, std::string_view type,
                          std::optional<std::string> settings) {
      const std::int32_t id = next_action++;
      auto s = db.prepare(
          R"(INSERT INTO "action" ("id", "uuid", "action_list_id", "type", "group", "position", "settings", "enabled")
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1))");
      (void)s->bind_all(id, fmt::format("action-{}", id), list, type, group, position, settings);
      (void)s->execute();
      return id;
    };
    // The role comes second in the parameters but last in the columns, so the bind below reorders
    // the arguments.
    auto add_child = [&](std::int32_t action, std::string_view role, std::int32_t list) {
      auto s = db.prepare(R"(INSERT INTO "action_child_list" ("action_id", "action_list_id", "role") VALUES (?1, ?2, ?3))");
      (void)s->bind_all(action, list, role);
      (void)s->execute();
    };
    add_list();  // the top list, id 1
    // The second list made, so it gets id 2. Its four actions take action ids 1 to 4, and the
    // first action of the top list therefore gets id 5.
    const std::int32_t routine_list = add_list();
    add_action(routine_list, 0, "system", "set-variable",
               R"({"uuid":"v-1","value":{"type":"source","value":{"group":"params","key":"mode"}}})");
    add_action(routine_list, 1, "system", "delay", R"({"ms":25})");
    add_action(routine_list, 2, "deck.tools", "notify", R"({"text":"hello"})");
    add_action(routine_list, 3, "system", "next-state", std::nullopt);
    {
      // No id is given for the routine, while the parameter row below names routine 1, so this has
      // to be the first routine stored in the file.
      auto s = db.prepare(R"(INSERT INTO "routine" ("uuid", "action_list_id", "name") VALUES ('r-1', ?1, 'R'))");
      (void)s->bind_all(routine_list);
      (void)s->execute();
      (void)db.execute_script(
          R"(INSERT INTO "routine_param" ("routine_id", "key", "name", "type", "position") VALUES (1, 'mode', 'Mode', 'string', 0))");
    }
    // Ids run from 1 to 4 but uuids from state-0 to state-3, so the "state-2" that the
    // change-state steps name is the row with id 3.
    for (int i = 0; i < 4; ++i) {
      auto s = db.prepare(R"(INSERT INTO "state" ("id", "uuid", "item_id") VALUES (?1, ?2, ?3))");
      (void)s->bind_all(i + 1, fmt::format("state-{}", i), item_id);
      (void)s->execute();
    }
    // The top list comes to 100 if-else, 50 call-routine, 250 set-variable, 200 delay, 200 toggle
    // and 200 next-state steps. The branches add 400 actions in 200 lists, and the routine 4 more,
    // so the file holds 1,404 actions in 202 lists.
    for (std::int32_t i = 0; i < 1000; ++i) {
      if (i % 10 == 0) {
        // The parent is added before its branches, so ids interleave: for `i` = 0 the if-else is
        // action 5, its lists are 3 and 4 with actions 6 to 9, and the step at `i` = 1 is action
        // 10.
        const auto id = add_action(top_list, i, "system", "if-else", condition_settings);
        const auto then_list = add_list();
        add_action(then_list, 0, "system", "change-state", R"({"value":"state-2"})");
        add_action(then_list, 1, "deck.tools", "toggle", R"({"on":true})");
        const auto else_list = add_list();
        add_action(else_list, 0, "system", "delay", R"({"ms":100})");
        add_action(else_list, 1, "system", "set-variable", R"({"uuid":"v-2","value":false})");
        add_child(id, "then", then_list);
        add_child(id, "else", else_list);
      } else if (i % 20 == 5) {
        add_action(top_list, i, "system", "call-routine",
                   R"({"routineUuid":"r-1","args":{"mode":{"type":"string","value":"on"}}})");
      } else {
        // Multiples of 10 and the routine calls are already taken, so case 0 is reached only when
        // `i % 20` is 15, for example 15 or 35.
        switch (i % 5) {
          case 0:
          case 1:
            add_action(top_list, i, "system", "set-variable", R"({"uuid":"v-3","value":{"type":"number","value":4}})");
            break;
          case 2:
            add_action(top_list, i, "system", "delay", R"({"ms":1500})");
            break;
          case 3:
            add_action(top_list, i, "deck.tools", "toggle", R"({"target":"lamp","on":false})");
            break;
          default:
            add_action(top_list, i, "system", "next-state", std::nullopt);
            break;
        }
      }
    }
    (void)db.execute_script("COMMIT");
  }
  ~Fixture() {
    // Closed before the removal, so the file is no longer open when it is deleted.
    db.close();
    std::filesystem::remove(path);
  }
};

Fixture& fixture() {
  // The first benchmark to ask pays for the seeding, before its timed loop starts. Later calls get
  // the same database, so both benchmarks read identical rows.
  static Fixture f;
  return f;
}

compiler::ActionCompiler make_compiler() {
  // The callable answers 0 whatever it is given, so nothing that depends on it can vary from one
  // compile to the next.
  return compiler::ActionCompiler(std::make_shared<Catalog>(), [](std::size_t) { return std::size_t{0}; });
}

void BM_CompileTriggerList(benchmark::State& state) {
  auto& f = fixture();
  const auto compiler = make_compiler();
  auto source = repositories().source(f.db);
  std::size_t steps = 0;
  for (auto _ : state) {
    // The program is local to the loop body, so freeing it is part of the measured time as well as
    // building it.
    auto program = compiler.compile_list(source, compiler::ItemContext::of(item_id), top_list, 0);
    // A failed compile leaves 0 here, so a "steps" counter of 0 in the output means that the
    // timings are not those of a finished program.
    steps = program ? program->size() : 0;
    benchmark::DoNotOptimize(program);
  }
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_CompileTriggerList);

void BM_LoadTriggerListRows(benchmark::State& state) {
  auto& f = fixture();
  const auto compiler = make_compiler();
  auto source = repositories().source(f.db);
  // The recorder serves one untimed compile to collect the reads, so its copying of strings and
  // closures stays out of the figure.
  RecordingSource recorder(source);
  (void)compiler.compile_list(recorder, compiler::ItemContext::of(item_id), top_list, 0);
  for (auto _ : state) {
    // Replays in the original order and with any repeats, so a row set that the compiler asked for
    // twice is loaded twice here too.
    for (const auto& read : recorder.reads) read(source);
  }
  state.counters["reads"] = static_cast<double>(recorder.reads.size());
}
BENCHMARK(BM_LoadTriggerListRows);

}  // namespace

// The two names have to match the registered benchmark functions. The limit allows a compile half
// as much time again as the loading: if the rows took 2 ms to load, the compile could take up to 3
// ms.
KORVEL_BENCH_RATIO("compile 1,000 actions / load their rows", "BM_CompileTriggerList", "BM_LoadTriggerListRows",
                   korvel::bench::at_most(1.5));
KORVEL_BENCH_MAIN();
