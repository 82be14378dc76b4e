// Compiling a stored trigger list of 1,000 actions (state, variable, condition, delay and plugin
// steps, nested if-else and routine calls) read from a SQLite file, against only loading the same
// rows through the same reads.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "application/action_service/compiler/action_compiler.hpp"
#include "persistence/migrations/migrations.hpp"
#include "persistence/sqlite/connection.hpp"
#include "ratio.hpp"

namespace {

namespace compiler = korvel::application::action_service::compiler;
namespace sqlite = korvel::persistence::sqlite;
using korvel::domain::Action;
using korvel::domain::DomainError;
using korvel::domain::Result;

template <class T>
Result<T> lift(sqlite::SqlResult<T> result) {
  if (!result) return std::unexpected(DomainError::infrastructure(result.error().to_string()));
  return std::move(*result);
}

// The compiler's reads as plain statements on one connection: what a repository does per call.
class SqliteSource : public compiler::CompilerSource {
 public:
  explicit SqliteSource(sqlite::Connection& db) : db_(db) {}

  Result<std::vector<compiler::CompilerTrigger>> list_triggers(std::int32_t) override { return {}; }

  Result<std::vector<Action>> list_actions(std::int32_t list_id) override {
    auto rows = query<std::int32_t, std::string, std::int32_t, std::string, std::string, std::int32_t,
                      std::optional<std::string>, bool>(
        R"(SELECT "id", "uuid", "action_list_id", "type", "group", "position", "settings", "enabled"
           FROM "action" WHERE "action_list_id" = ?1 ORDER BY "position")",
        list_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<Action> actions;
    actions.reserve(rows->size());
    for (auto& [id, uuid, list, type, group, position, settings, enabled] : *rows) {
      actions.push_back(Action{id, std::move(uuid), list, std::move(type), std::move(group), position,
                               std::move(settings), enabled, {}});
    }
    return actions;
  }
  Result<std::optional<std::int32_t>> find_child_list(std::int32_t action_id, std::string_view role) override {
    auto rows = query<std::int32_t>(
        R"(SELECT "action_list_id" FROM "action_child_list" WHERE "action_id" = ?1 AND "role" = ?2 LIMIT 1)",
        action_id, role);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<std::int32_t>{};
    return std::optional<std::int32_t>{std::get<0>(rows->front())};
  }
  Result<std::optional<compiler::CompilerItem>> find_item(std::int32_t) override { return std::nullopt; }
  Result<std::vector<compiler::CompilerState>> list_states(std::int32_t item_id) override {
    auto rows = query<std::int32_t, std::string>(R"(SELECT "id", "uuid" FROM "state" WHERE "item_id" = ?1)", item_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<compiler::CompilerState> states;
    for (auto& [id, uuid] : *rows) states.push_back({id, std::move(uuid)});
    return states;
  }
  Result<std::optional<compiler::CompilerBoard>> find_board(std::int32_t) override { return std::nullopt; }
  Result<std::optional<compiler::CompilerBoard>> find_board_by_uuid(std::int32_t, std::string_view) override {
    return std::nullopt;
  }
  Result<std::optional<std::int32_t>> find_profile(std::int32_t) override { return std::nullopt; }
  Result<std::optional<compiler::CompilerRoutine>> find_routine_by_uuid(std::string_view uuid) override {
    auto rows = query<std::int32_t, std::string, std::int32_t>(
        R"(SELECT "id", "uuid", "action_list_id" FROM "routine" WHERE "uuid" = ?1)", uuid);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<compiler::CompilerRoutine>{};
    auto& [id, found, list] = rows->front();
    return std::optional<compiler::CompilerRoutine>{compiler::CompilerRoutine{id, std::move(found), list}};
  }
  Result<std::vector<std::string>> list_routine_param_keys(std::int32_t routine_id) override {
    auto rows = query<std::string>(R"(SELECT "key" FROM "routine_param" WHERE "routine_id" = ?1 ORDER BY "position")",
                                   routine_id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> keys;
    for (auto& [key] : *rows) keys.push_back(std::move(key));
    return keys;
  }

 private:
  template <class... Columns, class... Args>
  Result<std::vector<std::tuple<Columns...>>> query(std::string_view sql, const Args&... args) {
    auto statement = db_.prepare(sql);
    if (!statement) return std::unexpected(DomainError::infrastructure(statement.error().to_string()));
    if (auto bound = statement->bind_all(args...); !bound) {
      return std::unexpected(DomainError::infrastructure(bound.error().to_string()));
    }
    return lift(statement->template fetch_all<Columns...>());
  }

  sqlite::Connection& db_;
};

// Passes reads on and keeps each one, so that the load can repeat exactly the reads of a compile.
class RecordingSource : public SqliteSource {
 public:
  using SqliteSource::SqliteSource;
  std::vector<std::function<void(compiler::CompilerSource&)>> reads;

  Result<std::vector<Action>> list_actions(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.list_actions(id)); });
    return SqliteSource::list_actions(id);
  }
  Result<std::optional<std::int32_t>> find_child_list(std::int32_t id, std::string_view role) override {
    reads.emplace_back([id, role = std::string(role)](compiler::CompilerSource& s) {
      benchmark::DoNotOptimize(s.find_child_list(id, role));
    });
    return SqliteSource::find_child_list(id, role);
  }
  Result<std::vector<compiler::CompilerState>> list_states(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.list_states(id)); });
    return SqliteSource::list_states(id);
  }
  Result<std::optional<compiler::CompilerRoutine>> find_routine_by_uuid(std::string_view uuid) override {
    reads.emplace_back([uuid = std::string(uuid)](compiler::CompilerSource& s) {
      benchmark::DoNotOptimize(s.find_routine_by_uuid(uuid));
    });
    return SqliteSource::find_routine_by_uuid(uuid);
  }
  Result<std::vector<std::string>> list_routine_param_keys(std::int32_t id) override {
    reads.emplace_back([id](compiler::CompilerSource& s) { benchmark::DoNotOptimize(s.list_routine_param_keys(id)); });
    return SqliteSource::list_routine_param_keys(id);
  }
};

class Catalog : public compiler::CompilerCatalog {
 public:
  Catalog()
      : plugins_(std::make_shared<const std::vector<compiler::CatalogPlugin>>(std::vector<compiler::CatalogPlugin>{
            {"deck.tools",
             {{"toggle", korvel::domain::PluginActionContext::Item, {"result"}},
              {"notify", korvel::domain::PluginActionContext::Standalone, {}}},
             {{"volume", false}, {"cpu", true}},
             {{"changed", {"level"}}}}})) {}
  Result<std::shared_ptr<const std::vector<compiler::CatalogPlugin>>> plugins() const override { return plugins_; }

 private:
  std::shared_ptr<const std::vector<compiler::CatalogPlugin>> plugins_;
};

constexpr std::int32_t item_id = 1;
constexpr std::int32_t top_list = 1;

const char* const condition_settings =
    R"({"condition":{"type":"and","conditions":[{"type":"predicate","source":{"group":"deck.tools","key":"cpu"},"op":"gt","operand":{"type":"number","value":50}},{"type":"predicate","source":{"group":"params","key":"mode"},"op":"eq","operand":{"type":"string","value":"on"}}]}})";

// The stored deck: one list of 1,000 actions; every tenth an if-else whose branches hold two actions,
// every twentieth a call of a routine of four actions with one parameter.
struct Fixture {
  std::filesystem::path path;
  sqlite::Connection db;

  Fixture()
      : path(std::filesystem::temp_directory_path() / fmt::format("korvel-compiler-bench-{}.sqlite", ::getpid())),
        db(*sqlite::Connection::open(path.string())) {
    (void)korvel::persistence::migrations::apply_pending_migrations(db);
    (void)db.execute_script("BEGIN");
    std::int32_t next_list = 1;
    std::int32_t next_action = 1;
    auto add_list = [&] {
      const std::int32_t id = next_list++;
      auto s = db.prepare(R"(INSERT INTO "action_list" ("id") VALUES (?1))");
      (void)s->bind_all(id);
      (void)s->execute();
      return id;
    };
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
    auto add_child = [&](std::int32_t action, std::string_view role, std::int32_t list) {
      auto s = db.prepare(R"(INSERT INTO "action_child_list" ("action_id", "action_list_id", "role") VALUES (?1, ?2, ?3))");
      (void)s->bind_all(action, list, role);
      (void)s->execute();
    };
    add_list();  // the top list, id 1
    const std::int32_t routine_list = add_list();
    add_action(routine_list, 0, "system", "set-variable",
               R"({"uuid":"v-1","value":{"type":"source","value":{"group":"params","key":"mode"}}})");
    add_action(routine_list, 1, "system", "delay", R"({"ms":25})");
    add_action(routine_list, 2, "deck.tools", "notify", R"({"text":"hello"})");
    add_action(routine_list, 3, "system", "next-state", std::nullopt);
    {
      auto s = db.prepare(R"(INSERT INTO "routine" ("uuid", "action_list_id", "name") VALUES ('r-1', ?1, 'R'))");
      (void)s->bind_all(routine_list);
      (void)s->execute();
      (void)db.execute_script(
          R"(INSERT INTO "routine_param" ("routine_id", "key", "name", "type", "position") VALUES (1, 'mode', 'Mode', 'string', 0))");
    }
    for (int i = 0; i < 4; ++i) {
      auto s = db.prepare(R"(INSERT INTO "state" ("id", "uuid", "item_id") VALUES (?1, ?2, ?3))");
      (void)s->bind_all(i + 1, fmt::format("state-{}", i), item_id);
      (void)s->execute();
    }
    for (std::int32_t i = 0; i < 1000; ++i) {
      if (i % 10 == 0) {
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
    db.close();
    std::filesystem::remove(path);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

compiler::ActionCompiler make_compiler() {
  return compiler::ActionCompiler([]() -> Result<std::unique_ptr<compiler::CompilerSource>> { return nullptr; },
                                  std::make_shared<Catalog>(), [](std::size_t) { return std::size_t{0}; });
}

void BM_CompileTriggerList(benchmark::State& state) {
  auto& f = fixture();
  const auto compiler = make_compiler();
  SqliteSource source(f.db);
  std::size_t steps = 0;
  for (auto _ : state) {
    auto program = compiler.compile_list(source, compiler::ItemContext::of(item_id), top_list, 0);
    steps = program ? program->size() : 0;
    benchmark::DoNotOptimize(program);
  }
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_CompileTriggerList);

void BM_LoadTriggerListRows(benchmark::State& state) {
  auto& f = fixture();
  const auto compiler = make_compiler();
  RecordingSource recorder(f.db);
  (void)compiler.compile_list(recorder, compiler::ItemContext::of(item_id), top_list, 0);
  SqliteSource source(f.db);
  for (auto _ : state) {
    for (const auto& read : recorder.reads) read(source);
  }
  state.counters["reads"] = static_cast<double>(recorder.reads.size());
}
BENCHMARK(BM_LoadTriggerListRows);

}  // namespace

KORVEL_BENCH_RATIO("compile 1,000 actions / load their rows", "BM_CompileTriggerList", "BM_LoadTriggerListRows");
KORVEL_BENCH_MAIN();
