#pragma once
// A migrated temp database behind the real write adapters, a real action service whose compiles read
// that database and whose runs reach recording fakes, and a usage recorder: what the event, event
// group, queue and routine services are built from.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/action_service/action_service.hpp"
#include "application/action_service/fake_declarations.hpp"
#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/compiler/repository_source.hpp"
#include "application/action_service/records/action_records.hpp"
#include "application/action_service/run_fakes.hpp"
#include "application/fakes/blocking_runtime.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/writer_event_writes.hpp"
#include "persistence/transactions/writer_routine_writes.hpp"
#include "support/async/locked.hpp"
#include "support/uuid.hpp"
#include "app_services/app_services.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::test_support {

template <class T>
T ok(domain::Result<T> result) {
  EXPECT_TRUE(result) << result.error().to_string();
  return result ? std::move(*result) : T{};
}

template <class T>
std::string failure(const domain::Result<T>& result) {
  EXPECT_FALSE(result);
  return result ? std::string("(no failure)") : result.error().to_string();
}

// A new action as the editor sends it.
inline application::action_service::records::SetActionDto new_action(std::string group, std::string type,
                                                                      std::optional<std::string> settings = {}) {
  application::action_service::records::SetActionDto action;
  action.uuid = support::new_uuid_v4();
  action.group = std::move(group);
  action.type = std::move(type);
  action.settings = std::move(settings);
  return action;
}

// A stored tree as the editor sends it back, each action with its id and uuid: what a pasted copy of
// another event's or routine's actions looks like.
inline application::action_service::records::SetActionDto resubmitted(
    application::action_service::records::ActionDto stored) {
  application::action_service::records::SetActionDto action{stored.id, std::move(stored.uuid),
                                                            std::move(stored.type), std::move(stored.group),
                                                            std::move(stored.settings), stored.enabled, {}};
  for (auto& [role, children] : stored.children) {
    for (auto& child : children) action.children[role].push_back(resubmitted(std::move(child)));
  }
  return action;
}

// A nested tree to copy: an if-else with a delay in its "then" list.
inline application::action_service::records::SetActionDto branch_with_delay() {
  auto branch = new_action("system", "if-else");
  branch.children["then"] = {new_action("system", "delay", R"({"ms":5})")};
  return branch;
}

// A yes/no variable, and what saving the text "false" for it is refused with.
inline constexpr std::string_view muted_variable_sql =
    "INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('v-muted', 'Muted', 'boolean', 1, 'false');";
inline constexpr std::string_view muted_refusal =
    R"(Invalid variable value: the variable "Muted" takes a boolean value, not the string value "false")";

// An if-else whose branch holds a disabled set-variable action writing `value` (JSON) to Muted: the
// check looks into child lists and at disabled actions too.
inline application::action_service::records::SetActionDto setting_muted(std::string_view value) {
  auto set = new_action("system", "set-variable", "{\"variableUuid\":\"v-muted\",\"value\":" + std::string(value) + "}");
  set.enabled = false;
  auto branch = new_action("system", "if-else");
  branch.children["then"] = {std::move(set)};
  return branch;
}

class RulesDb : public ::testing::Test {
 protected:
  using ActionService = application::action_service::ActionService;

  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    groups = std::make_shared<persistence::transactions::WriterEventGroupWrites>(handles->writer);
    events = std::make_shared<persistence::transactions::WriterEventWrites>(handles->writer);
    routines = std::make_shared<persistence::transactions::WriterRoutineWrites>(handles->writer);
    reads = std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor());
    action_service.emplace(support::async::make_locked<ActionService>(
        compiler(), std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor()),
        app_services::stored_compiler_sources(), world.deps(pools.runtime.get_executor()),
        pools.runtime.get_executor()));
  }

  std::shared_ptr<const application::action_service::compiler::ActionCompiler> compiler() {
    return std::make_shared<application::action_service::compiler::ActionCompiler>(std::make_shared<FakeDeclarations>());
  }

  // Runs a statement on the writer connection outside any service, to set up or look at rows.
  void seed(std::string_view sql) {
    auto guard = handles->writer.lock();
    auto ran = guard->execute_script(sql);
    ASSERT_TRUE(ran) << ran.error().message() << "\n" << sql;
  }

  template <class... Ts>
  std::vector<std::tuple<Ts...>> rows_of(std::string_view sql) {
    auto guard = handles->writer.lock();
    auto statement = guard->prepare(sql);
    EXPECT_TRUE(statement) << statement.error().message();
    if (!statement) return {};
    auto all = statement->template fetch_all<Ts...>();
    EXPECT_TRUE(all) << all.error().message();
    return all ? std::move(*all) : std::vector<std::tuple<Ts...>>{};
  }

  std::vector<domain::UsageEvent> usage_events() const { return world.usage->events(); }

  test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  // Declared after the database so that runs still going are joined before it closes.
  BlockingRuntime pools;
  runs::RunWorld world;
  std::shared_ptr<persistence::transactions::WriterEventGroupWrites> groups;
  std::shared_ptr<persistence::transactions::WriterEventWrites> events;
  std::shared_ptr<persistence::transactions::WriterRoutineWrites> routines;
  std::shared_ptr<domain::ReadConnections> reads;
  std::shared_ptr<const domain::VariableRepository> variables =
      std::make_shared<const persistence::SqliteVariableRepository>();
  std::optional<support::async::Locked<ActionService>> action_service;
};

}  // namespace korvel::test_support
