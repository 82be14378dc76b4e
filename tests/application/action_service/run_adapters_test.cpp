/*
 * Runs steps through the interpreter against a migrated temporary database, using the real item
 * states, variable service and variable resolver, with fakes for other parts. The fixture seeds
 * the rows and joins everything with make_run_deps; run then drives a program to its end. Changes
 * reach a journal through the broadcaster, so a test can compare what was announced with what the
 * database holds. Further tests check how an item, board and variable are named for a failed step,
 * how one catalog view serves the compiler and the runs, and that a missing part stops the
 * program.
 */
#include "application/action_service/run_adapters.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/run_fakes.hpp"
#include "application/fakes/blocking_runtime.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "application/services/variable_resolver.hpp"
#include "domain/debug_text.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "persistence/transactions/writer_variable_writes.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::application::action_service {
namespace {

using boost::asio::awaitable;
using domain::ScalarValue;
using domain::Step;
using interpreter::Interpreter;
using interpreter::RunContext;
using interpreter::RunDeps;
using Lines = std::vector<std::string>;

// Writes down the item states and variable values announced, in the order they went out.
class Announcements final : public domain::EventBroadcaster {
 public:
  using Done = awaitable<domain::Result<void>>;
  // The fixture passes in the journal of its run fakes, so announcements land in the list that the
  // tests read through fakes.journal.
  explicit Announcements(std::shared_ptr<test_support::runs::Journal> journal) : journal_(std::move(journal)) {}

  Done item_state_changed(const domain::Item& item) override {
    // An item without a current state is written as -1.
    journal_->add(fmt::format("item {} state {}", item.id, item.state && item.state->id ? *item.state->id : -1));
    co_return domain::Result<void>{};
  }
  Done variable_updated(const domain::Variable& variable) override {
    journal_->add(fmt::format("variable {} = {}", variable.name, domain::debug_text(variable.value)));
    co_return domain::Result<void>{};
  }
  Done item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override { co_return domain::Result<void>{}; }
  Done clients_changed() override { co_return domain::Result<void>{}; }
  Done profile_changed(std::uint32_t) override { co_return domain::Result<void>{}; }
  Done current_state_changed(std::string) override { co_return domain::Result<void>{}; }
  Done client_deleted(std::string) override { co_return domain::Result<void>{}; }
  Done variable_deleted(std::string) override { co_return domain::Result<void>{}; }

 private:
  std::shared_ptr<test_support::runs::Journal> journal_;
};

awaitable<void> run_program(std::shared_ptr<const RunDeps> deps, std::vector<Step> steps,
                            std::optional<std::int32_t> item_id) {
  // The store lives in the coroutine frame and the context only points to it, so it lasts until
  // run_steps has finished, and each run has its own. The steps come in by value because a spawned
  // coroutine can outlive the caller's list.
  domain::RunStore store;
  const RunContext context{item_id, std::move(deps), nullptr, &store};
  co_await Interpreter::run_steps(context, steps);
}

// A migrated database with item 1 (states 1, 2, 3; state 1 current) and item 2 (state 5), three
// variables, and the run record built from the real state steps, variable service, resolver
// registry and catalog; the rest are the run fakes. Random draws take the last candidate.
class RealRunParts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    // Item 2 gets state 5 but no current state; a test relies on this to show that steps on item 1
    // leave it alone.
    auto seeded = handles->writer.lock()->execute_script(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home');
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0), (2, 1, 0, 1);
      INSERT INTO state (id, uuid, item_id) VALUES (1, 's1', 1), (2, 's2', 1), (3, 's3', 1), (5, 's5', 2);
    )sql");
    ASSERT_TRUE(seeded) << seeded.error().message();
    // The draw function gets the number of candidates and returns an index. count - 1 takes the
    // last, so with states 2 and 3 to choose from it returns 1 and picks 3.
    states = std::make_shared<persistence::transactions::WriterItemStates>(
        handles->writer, [](std::size_t count) { return count - 1; });
    ASSERT_TRUE(states->set_state_blocking(1, 1));

    auto repository = std::make_shared<persistence::SqliteVariableRepository>();
    auto writes = std::make_shared<persistence::transactions::WriterVariableWrites>(handles->writer, repository);
    // The boolean marks a variable as persistent. Label alone is not, so a write to it changes the
    // current value but not its row.
    count = *writes->create_variable("Count", domain::VariableType::Number, true, ScalarValue(1.0));
    label = *writes->create_variable("Label", domain::VariableType::String, false, ScalarValue("idle"));
    mode = *writes->create_variable("Mode", domain::VariableType::String, true, ScalarValue("a"));
    service = std::make_shared<services::VariableService>(
        repository, std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor()),
        writes, Notifier(announcements, pools.runtime.get_executor()));
    // One access object goes to both the resolver and the run record, so reading a variable and
    // setting one pass through the same service and mutex.
    auto variables =
        std::make_shared<services::VariableAccess>(service, std::make_shared<support::async::AsyncMutex>());
    auto resolvers = std::make_shared<services::ValueResolverRegistry>();
    resolvers->register_resolver(std::make_shared<services::VariableResolver>(variables));

    // window and names stay null and the record is still built, while a missing states ends the
    // program.
    deps = make_run_deps(RunParts{
        .states = states,
        .audio = fakes.audio,
        .hotkeys = std::make_shared<services::HotkeyService>(fakes.keyboard),
        .resolvers = resolvers,
        .plugin_actions = fakes.plugins,
        .catalog = catalog,
        .variables = variables,
        .clients = fakes.clients,
        .notifier = std::make_shared<Notifier>(announcements, pools.runtime.get_executor()),
        .usage = fakes.usage,
        .timer = fakes.timer,
        .window = nullptr,
        .names = nullptr,
    });
  }

  // Returns once the program has finished, so the journal and the database can be read straight
  // after.
  void run(std::vector<Step> steps, std::optional<std::int32_t> item_id = std::nullopt) {
    pools.run(run_program(deps, std::move(steps), item_id));
  }

  std::optional<std::int32_t> stored_state(std::int32_t item_id) {
    // An empty result means that no state is current; an item that cannot be found gives the same
    // but also fails the test.
    auto item = persistence::SqliteItemRepository().find(handles->writer.lock().connection(), item_id);
    EXPECT_TRUE(item && *item);
    return item && *item && (**item).state ? (**item).state->id : std::nullopt;
  }

  // Gives the live value from the service, which can differ from the stored row that the next
  // helper reads. Both expect the lookup to succeed, and the next one also expects the variable to
  // exist.
  std::optional<ScalarValue> current(const std::string& uuid) { return *pools.run(service->load_variable(uuid)); }
  ScalarValue stored(const std::string& uuid) { return (*pools.run(service->find_variable(uuid)))->value; }

  // Members are destroyed in reverse order, so the directory outlives the database handles and the
  // services that use them.
  test::TempDir dir;
  test_support::BlockingRuntime pools;
  std::optional<persistence::DbHandles> handles;
  test_support::runs::RunWorld fakes;
  // Built from fakes.journal, so it has to be declared after fakes.
  std::shared_ptr<Announcements> announcements = std::make_shared<Announcements>(fakes.journal);
  std::shared_ptr<test_support::FakePluginCatalog> catalog = std::make_shared<test_support::FakePluginCatalog>();
  std::shared_ptr<persistence::transactions::WriterItemStates> states;
  std::shared_ptr<services::VariableService> service;
  domain::Variable count, label, mode;
  std::shared_ptr<const RunDeps> deps;
};

TEST_F(RealRunParts, StateStepsChangeTheStoredRowAndAnnounceEachChange) {
  fakes.journal->lines.clear();
  // From state 1: advance gives 2, set gives 3, setting 5 is refused, advance wraps from 3 to 1,
  // and the random step leaves out the current 1 and picks 3. Five steps thus give four lines.
  run({Step::AdvanceState{}, Step::SetState{3}, Step::SetState{5}, Step::AdvanceState{}, Step::RandomState{}}, 1);
  // State 5 is another item's: nothing changes. The draw among 2 and 3 takes the last.
  EXPECT_EQ(fakes.journal->all(), (Lines{"item 1 state 2", "item 1 state 3", "item 1 state 1", "item 1 state 3"}));
  EXPECT_EQ(stored_state(1), 3);
  EXPECT_EQ(stored_state(2), std::nullopt);
}

TEST_F(RealRunParts, TwoRunsOnOneItemLeaveDevicesShowingTheStoredState) {
  fakes.journal->lines.clear();
  const std::vector<Step> steps(25, Step::AdvanceState{});
  auto first = boost::asio::co_spawn(pools.runtime, run_program(deps, steps, 1), boost::asio::use_future);
  auto second = boost::asio::co_spawn(pools.runtime, run_program(deps, steps, 1), boost::asio::use_future);
  for (auto* run : {&first, &second}) {
    // The bounded wait turns a hang into a failure, and get rethrows an exception that escaped the
    // run.
    ASSERT_EQ(run->wait_for(std::chrono::seconds(20)), std::future_status::ready);
    run->get();
  }
  const Lines announced = fakes.journal->all();
  ASSERT_FALSE(announced.empty());
  EXPECT_LE(announced.size(), 50U);
  // Fifty steps round three states end where they began plus two.
  EXPECT_EQ(stored_state(1), 3);
  EXPECT_EQ(announced.back(), "item 1 state 3");
}

TEST_F(RealRunParts, SetVariableWritesThroughTheVariableService) {
  fakes.journal->lines.clear();
  support::log::ScopedCapture capture;
  // This source is resolved when its step runs, after Label has become busy, so Mode receives busy
  // and not idle.
  const domain::SourceRef label_source{"variables", label.uuid, domain::JsonValue::object(),
                                       domain::SourceKind::Variable, std::nullopt};
  run({Step::SetVariable{count.uuid, {ScalarValue(5.0)}}, Step::SetVariable{label.uuid, {ScalarValue("busy")}},
       Step::SetVariable{count.uuid, {ScalarValue("x")}}, Step::SetVariable{"gone", {ScalarValue(1.0)}},
       Step::SetVariable{mode.uuid, {label_source}}});

  EXPECT_EQ(fakes.journal->all(), (Lines{R"(variable Count = Number(5.0))", R"(variable Label = String("busy"))",
                                         R"(variable Mode = String("busy"))"}));
  EXPECT_EQ(current(count.uuid), ScalarValue(5.0));
  EXPECT_EQ(stored(count.uuid), ScalarValue(5.0));
  // Only persistent variables reach their row.
  EXPECT_EQ(current(label.uuid), ScalarValue("busy"));
  EXPECT_EQ(stored(label.uuid), ScalarValue("idle"));
  EXPECT_EQ(stored(mode.uuid), ScalarValue("busy"));
  const auto failures = capture.find("Trigger step failed, continuing with remaining steps");
  // The text x for a number variable and the unknown uuid fail one step each. The step after them
  // still runs, and neither failure leaves a line in the journal.
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[0].field("error"), "Invalid variable value: expected number value, got string value");
  EXPECT_EQ(failures[1].field("error"), "Variable not found: gone");
}

// One plugin that declares the action "scene" producing a number "count", and the event "changed"
// carrying a boolean "live".
std::vector<domain::CatalogPlugin> obs_plugin() {
  return {domain::CatalogPlugin{.name = "obs",
                                .actions = {{.type = "scene", .produces = {{.key = "count", .type = "number"}}}},
                                .events = {{.type = "changed", .fields = {{.key = "live", .type = "boolean"}}}}}};
}

TEST_F(RealRunParts, AFailedStepIsNamedByTheStoredItemBoardAndVariable) {
  // Profile 1's boards by id: 1 "Home", 4 and 9 (a blank name), both without a name; another
  // profile's board comes between them by id but not in their count.
  auto seeded = handles->writer.lock()->execute_script(R"sql(
    INSERT INTO profile (id, name) VALUES (2, 'Q');
    INSERT INTO board (id, profile_id, uuid, name) VALUES (4, 1, 'b4', NULL), (5, 2, 'b5', NULL), (9, 1, 'b9', '  ');
    INSERT INTO page (board_id, position) VALUES (9, 0);
    INSERT INTO item (id, board_id, row, col) VALUES (3, 9, 1, 2), (4, 4, 0, 0);
  )sql");
  ASSERT_TRUE(seeded) << seeded.error().message();
  domain::StateSnapshot titled;
  titled.title = domain::TitleState{.value = "Mute"};
  ASSERT_TRUE(persistence::SqliteItemRepository().set_state(handles->writer.lock().connection(), 3, titled));
  domain::StateSnapshot blank;
  blank.title = domain::TitleState{.value = " "};
  ASSERT_TRUE(persistence::SqliteItemRepository().set_state(handles->writer.lock().connection(), 4, blank));

  StoredRunNames names(std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor()),
                       std::make_shared<persistence::SqliteItemRepository>(),
                       std::make_shared<persistence::SqliteBoardRepository>(),
                       std::make_shared<persistence::SqliteVariableRepository>());
  const auto place = [&](std::optional<std::int32_t> item, std::optional<std::string> variable) {
    return pools.run(names.place_of(item, std::move(variable)));
  };
  // Item 3 stands at row 1, column 2, and cells are counted from one, hence 2 and 3. Its board has
  // a blank name, so a number stands in: board 9 is third by id in profile 1, since board 5
  // belongs to profile 2. Its page position 0 plays no part.
  const StepPlace mute = place(3, count.uuid);
  EXPECT_EQ(mute.item_title, "Mute");
  EXPECT_EQ(mute.item_cell, std::pair(2, 3));
  EXPECT_EQ(mute.board, "Board 3");
  EXPECT_EQ(mute.variable, "Count");
  // A blank title counts as no title, and a uuid with no variable leaves that field empty without
  // an error.
  const StepPlace untitled = place(4, "no-such-variable");
  EXPECT_EQ(untitled.item_title, std::nullopt);
  EXPECT_EQ(untitled.item_cell, std::pair(1, 1));
  EXPECT_EQ(untitled.board, "Board 2");
  EXPECT_EQ(untitled.variable, std::nullopt);
  EXPECT_EQ(place(1, std::nullopt).board, "Home");
  const StepPlace nothing = place(77, std::nullopt);
  EXPECT_EQ(nothing.item_cell, std::nullopt);
  EXPECT_EQ(nothing.board, std::nullopt);
}

TEST(CatalogDeclarations, OneViewServesTheCompilerAndTheRuns) {
  struct Case {
    const char* name;
    bool readable;
    domain::SourceKind produced_kind;  // of obs / scene / count as the compiler reads it
    std::optional<ScalarValue> kept;   // the produced count a run keeps
    std::optional<ScalarValue> live;   // the event payload's live a run keeps
  };
  const std::vector<Case> cases{
      {"readable", true, domain::SourceKind::Run, ScalarValue(4.0), ScalarValue(true)},
      {"unreadable", false, domain::SourceKind::Variable, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto catalog = std::make_shared<test_support::FakePluginCatalog>(obs_plugin());
    if (!c.readable) catalog->break_list();
    // The same declarations object is handed to the compiler and to both validation calls, so all
    // three see one catalog.
    const auto declarations = std::make_shared<CatalogDeclarations>(catalog);

    const auto listed = declarations->plugins();
    if (c.readable) {
      ASSERT_TRUE(listed);
      EXPECT_EQ(**listed, obs_plugin());
    } else {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error().to_string(), "Infrastructure error: catalog unreadable");
    }

    const compiler::ActionCompiler compiler(declarations);
    // A declared produced value compiles to a Run source; when the catalog cannot be read, nothing
    // shows that obs produces count, and the reference becomes a Variable source.
    EXPECT_EQ(compiler.compile_source_ref({"obs", "count", nullptr, "scene"}).kind, c.produced_kind);

    domain::RunStore store;
    // The integer 4 is expected back as the number 4.0. When the declarations cannot be read
    // nothing is kept, not even values that would have fitted.
    Interpreter::validate_produced_values("obs", "scene", domain::ProducedValues{{"count", 4}}, *declarations, store);
    Interpreter::validate_event_payload("obs", "changed", domain::JsonValue::parse(R"({"live": true})"),
                                        *declarations, store);
    EXPECT_EQ(store.get("obs", "scene", "count"), c.kept);
    EXPECT_EQ(store.get("obs", "changed", "live"), c.live);
  }
}

TEST(MakeRunDeps, AMissingPartStopsTheProgramWhenTheRecordIsBuilt) {
  // In the threadsafe style the child starts the test program anew instead of going on from a
  // plain fork, which matters once other tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(make_run_deps(RunParts{}), "Run part missing.*states");
}

}  // namespace
}  // namespace korvel::application::action_service
