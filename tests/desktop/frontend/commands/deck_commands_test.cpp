// The deck editing commands through invoke_dispatch with the program's own bodies, over real
// services on a migrated database: the envelopes they answer, the announcements they make, and
// that a refused argument or a failed edit leaves the database, the usage count and the devices
// untouched.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_services/app_services.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "application/services/hotkey_service.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "persistence/pool.hpp"
#include "platform/process_query.hpp"
#include "server/handlers/host_request_adapters.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/client_presence.hpp"
#include "server/state/request_broker.hpp"
#include "shell/shell.hpp"
#include "support/async/notify.hpp"
#include "support/json/parse.hpp"
#include "test_support/quiet_ports.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

// Drives each command as a name plus JSON text: `start` hands it to the dispatcher on the runtime
// pool, and `call` blocks on the resulting future and turns the outcome into one string to
// compare. Side effects are observed through two recording ports, this class, which keeps
// announcements as text in the order they began, and a usage counter. Both are written from pool
// threads while the test thread reads them, hence the mutex and the atomic. Within a test the
// commands share one database, so later expectations rest on what earlier commands left behind.
// Setting `gate` holds an announcement open, which lets a test look at the services while an edit
// is still in progress.
class Announcements final : public domain::EventBroadcaster {
 public:
  using Done = boost::asio::awaitable<domain::Result<void>>;
  Done item_state_changed(const domain::Item& item) override {
    co_return co_await answer(fmt::format("state({}, {}, {})", item.board_id, item.row, item.col));
  }
  Done item_deleted(std::uint32_t board, std::uint32_t row, std::uint32_t col) override {
    co_return co_await answer(fmt::format("deleted({}, {}, {})", board, row, col));
  }
  Done clients_changed() override { co_return co_await answer("clients_changed()"); }
  Done profile_changed(std::uint32_t id) override { co_return co_await answer(fmt::format("profile_changed({})", id)); }
  Done current_state_changed(std::string uuid) override {
    co_return co_await answer(fmt::format("current_state_changed({})", uuid));
  }
  // Neither recorded nor held at the gate, so a client deletion would not show up in `calls()`.
  Done client_deleted(std::string) override { co_return domain::Result<void>{}; }
  Done variable_updated(const domain::Variable& v) override {
    co_return co_await answer(fmt::format("variable_updated({})", v.name));
  }
  Done variable_deleted(std::string uuid) override {
    co_return co_await answer(fmt::format("variable_deleted({})", uuid));
  }

  // Returns a copy taken under the lock, so a test can edit or compare the list while pool threads
  // may still be adding to it.
  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until `count` announcements have begun (each is recorded before it waits at the gate).
  bool wait_for_calls(std::size_t count) {
    // The predicate is checked before waiting and again on each wake-up, so announcements that
    // began earlier count too. False means that 20 seconds passed without enough of them.
    std::unique_lock lock(mutex_);
    return began_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
  }
  // Set before use: every announcement waits for one permit.
  std::shared_ptr<support::async::Notify> gate;

 private:
  // Takes the text by value, so the coroutine frame owns it for as long as it runs.
  Done answer(std::string call) {
    {
      // The inner scope releases the mutex before the coroutine can suspend. Held across the
      // `co_await`, it would block `calls()` and `wait_for_calls` for as long as the gate stays
      // shut, and the coroutine might resume on a thread that does not own the lock.
      const std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    began_.notify_all();
    // Without a gate the announcement completes at once. With one, the command that awaits it
    // stays unfinished until a permit arrives.
    if (gate) co_await gate->notified();
    co_return domain::Result<void>{};
  }
  std::mutex mutex_;
  std::condition_variable began_;
  std::vector<std::string> calls_;
};

class CountedUsage final : public domain::UsagePort {
 public:
  // Counts events without looking at their kind, so tests can only assert how many were recorded.
  void record(domain::UsageEvent) override { ++count; }
  std::atomic<int> count{0};
};

// Every import succeeds with an empty string and touches no disk.
class PlainFiles final : public domain::FileStore {
 public:
  domain::Result<std::string> import_icon(std::string_view, std::string_view) override { return std::string(); }
  domain::Result<std::string> import_file(std::string_view) override { return std::string(); }
  domain::Result<std::string> import_named_file(std::string_view, const CopyProgress&) override { return std::string(); }
};

// Builds the whole service stack anew for each test, so ids, positions and recorded calls start
// from the same point whichever tests ran before.
class DeckCommands : public ::testing::Test {
 protected:
  // A command's work may still hand jobs from the runtime to the blocking pool after its answer: the
  // runtime's threads end first, so that none of them posts to a pool being destroyed.
  ~DeckCommands() override {
    // Members are destroyed in reverse order of declaration, which would take `blocking` down
    // before `runtime`. `stop` abandons work that has not started and `join` waits for the
    // threads, so both must run here, ahead of any member's destruction.
    runtime.stop();
    runtime.join();
  }

  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    // The page positions 0, 2 and 5 leave gaps on purpose for the page tests, and client c1 shows
    // board 2, so deleting that board has to move it. No items are seeded.
    auto seeded = handles->writer.lock()->execute_script(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'Main');
      INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (2, 1, 'b2'), (3, 1, 'b3');
      INSERT INTO page (board_id, position) VALUES (1, 0), (2, 2), (3, 5);
      INSERT INTO layout (profile_id, rows, cols) VALUES (1, 4, 6);
      INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'Phone', 1, 2);
    )sql");
    ASSERT_TRUE(seeded) << seeded.error().message();
    // This real broadcaster only feeds presence and the plugin broker. What the services announce
    // goes to `announcements` through `ports.broadcaster`.
    auto registry = server::state::Broadcaster::create(runtime.get_executor());
    auto broker = std::make_shared<server::state::PluginRequestBroker>(registry);
    auto catalog = std::make_shared<test_support::FakePluginCatalog>(std::vector<domain::CatalogPlugin>{});
    application::AppPorts ports;
    ports.broadcaster = announcements;
    ports.presence = std::make_shared<server::state::RegistryClientPresence>(registry);
    ports.system_query = std::make_shared<platform::ProcessQuery>(blocking.get_executor());
    ports.plugin_query = std::make_shared<server::handlers::PluginQueryAdapter>(catalog, broker);
    ports.plugin_options = std::make_shared<server::handlers::PluginOptionsAdapter>(catalog, broker);
    ports.plugin_actions = std::make_shared<server::handlers::PluginActionAdapter>(catalog, broker);
    ports.selection = std::make_shared<test_support::MemorySelection>(domain::Selection{});
    ports.audio = std::make_shared<test_support::SilentAudio>();
    ports.plugin_catalog = catalog;
    ports.variable_store = std::make_shared<domain::VariableStore>();
    ports.hotkeys = std::make_shared<application::services::HotkeyService>(std::make_shared<test_support::NoKeyboard>());
    ports.usage = usage;
    ports.file_store = std::make_shared<PlainFiles>();
    auto services = app_services::AppServices::create(handles->pool, handles->writer, ports,
                                                      {runtime.get_executor(), blocking.get_executor()});
    // The cast drops the const so that the state holds the services as plain `AppServices`.
    state->manage(std::const_pointer_cast<app_services::AppServices>(services));
  }

  // Starts the command; its answer arrives on the future.
  std::future<Answer> start(std::string name, std::string_view arguments) {
    auto payload = support::json::parse(arguments);
    EXPECT_TRUE(payload);
    // Shared with the callback, because the answer may arrive after this function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    const bool handled = invoke_dispatch(DispatchContext{state, runtime.get_executor(), nullptr}, std::move(name),
                                         std::move(*payload), [promise](Answer a) { promise->set_value(std::move(a)); });
    EXPECT_TRUE(handled);
    return answer;
  }

  // Folds three outcomes into one string: the envelope as it came, "rejected: " plus the error, or
  // "no answer" after 20 seconds. An envelope with "success":false is still an ordinary answer and
  // gets no prefix.
  std::string call(std::string name, std::string_view arguments = "{}") {
    auto answer = start(std::move(name), arguments);
    // Giving up here does not block: a future obtained from a promise does not wait in its
    // destructor.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
    Answer got = answer.get();
    return got ? *got : "rejected: " + got.error();
  }

  // Reads the first column of the first row. A failed connection, a failed statement, no row or a
  // null gives -1, which no count(*) can return.
  std::int64_t count(const char* sql) {
    auto db = handles->pool.get();
    if (!db) return -1;
    auto statement = db->connection().prepare(sql, persistence::sqlite::Caching::uncached);
    if (!statement || !statement->step()) return -1;
    return statement->column_i64(0).value_or(-1);
  }

  // Declared before `handles`, so it is destroyed after them and the database is closed while the
  // directory object still exists.
  korvel::test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  boost::asio::thread_pool runtime{2};
  boost::asio::thread_pool blocking{2};
  std::shared_ptr<Announcements> announcements = std::make_shared<Announcements>();
  std::shared_ptr<CountedUsage> usage = std::make_shared<CountedUsage>();
  // Declared last and so destroyed first, which drops the fixture's hold on the services before
  // the pools and the database handles go.
  std::shared_ptr<shell::ManagedState> state = std::make_shared<shell::ManagedState>();
};

// The envelope of an edit that has no value to return. A read that finds nothing answers with the
// same text.
constexpr const char* ok_null = R"({"success":true,"data":null,"error":null})";

TEST_F(DeckCommands, BoardsAndPagesAnswerTheirEnvelopes) {
  struct Case {
    std::string name;
    std::string arguments;
    std::string answer;
  };
  // The order matters, since each case sees the database the previous ones left. Moving board 1 to
  // index 0 changes nothing. Moving board 3 there turns positions 0, 2, 5 into board 3 at 0, board
  // 1 at 1 and board 2 at 2, closing the gaps. The unpinned new board gets id 4, the name "Board
  // 1" and no page, which is why moving it fails. Deleting the unknown board 42 is a success with
  // false, not an error.
  const std::vector<Case> cases{
      {"move_page", R"({"boardId":1,"index":0})", ok_null},
      {"move_page", R"({"boardId":3,"index":0})", ok_null},
      {"move_page", R"({"boardId":9,"index":0})", R"({"success":false,"data":null,"error":"Board not found: 9"})"},
      {"create_board", R"({"board":{"profileId":1,"name":null,"pinned":false,"autoReturn":true}})",
       R"({"success":true,"data":4,"error":null})"},
      {"get_boards", R"({"profileId":1})",
       R"({"success":true,"data":[)"
       R"({"id":1,"uuid":"b1","name":null,"icon":null,"page":{"boardId":1,"position":1},"autoReturn":false},)"
       R"({"id":2,"uuid":"b2","name":null,"icon":null,"page":{"boardId":2,"position":2},"autoReturn":false},)"
       R"({"id":3,"uuid":"b3","name":null,"icon":null,"page":{"boardId":3,"position":0},"autoReturn":false},)"
       R"({"id":4,"uuid":"UUID","name":"Board 1","icon":null,"page":null,"autoReturn":true}],"error":null})"},
      {"move_page", R"({"boardId":4,"index":0})",
       R"({"success":false,"data":null,"error":"Board 4 is not a page"})"},
      {"delete_board", R"({"boardId":42})", R"({"success":true,"data":false,"error":null})"},
      {"delete_board", R"({"boardId":2})", R"({"success":true,"data":true,"error":null})"},
      {"get_board_state", R"({"boardId":2})", R"({"success":true,"data":null,"error":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.arguments);
    std::string answer = call(c.name, c.arguments);
    // The new board's uuid is random.
    if (const auto at = answer.find(R"("id":4,"uuid":")"); at != std::string::npos) {
      // Replaces everything from the end of the marker to the next quote with a fixed word. Only
      // board 4 is treated this way; the seeded uuids are compared literally.
      const auto start = at + std::string_view(R"("id":4,"uuid":")").size();
      answer.replace(start, answer.find('"', start) - start, "UUID");
    }
    EXPECT_EQ(answer, c.answer);
  }
  // The page that did not move announced nothing; the deletion moved the phone to the first page.
  const std::vector<std::string> expected{"profile_changed(1)", "profile_changed(1)", "current_state_changed(c1)",
                                          "profile_changed(1)"};
  // `clients_changed()` can fall anywhere among the others, so it is taken out of this local copy
  // before the order is compared. What remains is one call for moving board 3, one for the
  // creation and two for deleting board 2.
  auto calls = announcements->calls();
  std::erase(calls, "clients_changed()");  // started as a task of its own
  EXPECT_EQ(calls, expected);
  // All nine commands together record a single usage event.
  EXPECT_EQ(usage->count, 1);
}

// The question before a board's deletion counts the items of the other boards that open it, by the
// board an open-board finds: its uuid in the action's profile, or in the item's own profile.
TEST_F(DeckCommands, TheItemsElsewhereThatOpenABoardAreCounted) {
  // Board 4 deliberately repeats the uuid of board 1 in another profile, so a lookup by uuid alone
  // would mix the two up.
  auto seeded = handles->writer.lock()->execute_script(R"sql(
    INSERT INTO profile (id, name) VALUES (2, 'Stage');
    INSERT INTO board (id, profile_id, uuid) VALUES (4, 2, 'b1'), (5, 2, 'b5');
  )sql");
  ASSERT_TRUE(seeded) << seeded.error().message();
  // `settings` is JSON carried inside a JSON string, so callers pass it with its quotes already
  // escaped. `children` is spliced in as a bare JSON object. Doubled braces are how fmt writes a
  // literal one.
  const auto open_board = [](std::string_view uuid, std::string_view settings, std::string_view children = "{}",
                             std::string_view kind = "open-board") {
    return fmt::format(R"({{"id":null,"uuid":"{}","type":"{}","group":"system","enabled":true,"children":{},)"
                       R"("settings":"{}"}})",
                       uuid, kind, children, settings);
  };
  // Saves an item in row 0 and returns the command's answer. `triggers` goes straight into the
  // array, so several can be passed joined by commas.
  const auto item = [this](int board, int col, std::string_view triggers) {
    return call("set_item", fmt::format(R"({{"item":{{"boardId":{},"row":0,"col":{},"states":[],"triggers":[{}],)"
                                        R"("events":[]}}}})",
                                        board, col, triggers));
  };
  // Builds a trigger of whichever type is given, holding one action; it serves for "release" as
  // well as "press".
  const auto press = [](std::string_view type, const std::string& action) {
    return fmt::format(R"({{"type":"{}","actions":[{}]}})", type, action);
  };
  const std::string opens_b1 = open_board("a1", R"({\"boardUuid\":\"b1\"})");
  // An item on board 2, and one on board 3 that opens board 1 twice, once from within an if-else.
  ASSERT_EQ(item(2, 0, press("press", opens_b1)), ok_null);
  // The open-board action sits in the "then" branch of the children, so it is found only if the
  // count descends into nested actions.
  const std::string nested = open_board("a2", R"({\"condition\":{\"type\":\"and\",\"conditions\":[]}})",
                                        R"({"then":[)" + open_board("a3", R"({\"boardUuid\":\"b1\"})") + "]}", "if-else");
  ASSERT_EQ(item(3, 0, press("press", nested) + "," + press("release", open_board("a4", R"({\"boardUuid\":\"b1\"})"))),
            ok_null);
  // On board 1 itself, which goes with it.
  ASSERT_EQ(item(1, 0, press("press", open_board("a5", R"({\"boardUuid\":\"b1\"})"))), ok_null);
  // In the second profile: one opens that profile's own "b1", the other names the first profile.
  ASSERT_EQ(item(5, 0, press("press", open_board("a6", R"({\"boardUuid\":\"b1\"})"))), ok_null);
  ASSERT_EQ(item(5, 1, press("press", open_board("a7", R"({\"boardUuid\":\"b1\",\"profileId\":1})"))), ok_null);
  ASSERT_EQ(item(2, 1, press("press", open_board("a8", R"({\"boardUuid\":\"b3\"})"))), ok_null);

  // Board 1 has three openers: the items at (2, 0) and (3, 0), the latter counted once despite its
  // two actions, and (5, 1), which names profile 1. Its own item is left out. Board 3 is opened
  // from (2, 1), and board 4 from (5, 0), whose "b1" resolves in profile 2. A board that does not
  // exist answers 0 rather than an error.
  const std::pair<int, int> counts[] = {{1, 3}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {42, 0}};
  for (const auto& [board, openers] : counts) {
    EXPECT_EQ(call("count_board_openers", fmt::format(R"({{"boardId":{}}})", board)),
              fmt::format(R"({{"success":true,"data":{},"error":null}})", openers))
        << board;
  }
}

TEST_F(DeckCommands, ARefusedArgumentOrAFailedEditChangesNothing) {
  const auto items_before = count("SELECT count(*) FROM item");
  // An argument that is absent altogether is rejected outside the envelope, unlike the failures
  // below. `rfind` with position 0 tests whether the text starts with the prefix.
  const std::string missing = call("set_item", R"({})");
  EXPECT_EQ(missing.rfind("rejected: ", 0), 0u) << missing;
  // Trigger types are matched by exact case: "press" is accepted in the test above, "Press" is
  // not.
  EXPECT_EQ(call("set_item", R"({"item":{"boardId":1,"row":0,"col":0,"states":[],"triggers":[)"
                             R"({"type":"Press","actions":[]}],"events":[]}})"),
            R"({"success":false,"data":null,"error":"Invalid item state: unknown TriggerType: 'Press'"})");
  EXPECT_EQ(call("copy_item", R"({"id":5,"row":0,"col":0})"),
            R"({"success":false,"data":null,"error":"Item not found: 5"})");
  EXPECT_EQ(call("set_profile_layout", R"({"layout":{"profileId":7,"rows":1,"cols":1}})"),
            R"({"success":false,"data":null,"error":"Profile not found: 7"})");
  EXPECT_EQ(call("update_variable", R"({"variable":{"uuid":"nope","name":"X","persistent":true,"value":1}})"),
            R"({"success":false,"data":null,"error":"Variable not found: nope"})");
  EXPECT_EQ(count("SELECT count(*) FROM item"), items_before);
  EXPECT_EQ(usage->count, 0);
  EXPECT_TRUE(announcements->calls().empty());
}

TEST_F(DeckCommands, LayoutKeepsAnAbsentValueAndVariablesAnswerTheirRecords) {
  // The null `cols` leaves the seeded 6 in place while `rows` goes from 4 to 5, so the read that
  // follows gives 5 by 6.
  EXPECT_EQ(call("set_profile_layout", R"({"layout":{"profileId":1,"rows":5,"cols":null}})"), ok_null);
  EXPECT_EQ(call("get_profile_layout", R"({"profileId":1})"),
            R"({"success":true,"data":{"profileId":1,"rows":5,"cols":6},"error":null})");
  // Reading the layout of an unknown profile is a success with null, whereas setting one is an
  // error.
  EXPECT_EQ(call("get_profile_layout", R"({"profileId":9})"), R"({"success":true,"data":null,"error":null})");

  // The name is stored without its surrounding spaces, and a number created without a value starts
  // at 0.0. Only part of the answer is matched because the rest is not known beforehand.
  const std::string created = call("create_variable", R"({"variable":{"name":" Speed ","type":"number","persistent":false}})");
  EXPECT_NE(created.find(R"("name":"Speed","type":"number","persistent":false,"value":0.0})"), std::string::npos)
      << created;
  // Names clash regardless of case and of type: "speed" as a string is refused because "Speed"
  // exists as a number. The refusal adds nothing to the announcements checked below.
  EXPECT_EQ(call("create_variable", R"({"variable":{"name":"speed","type":"string","persistent":false}})"),
            R"({"success":false,"data":null,"error":"Variable name already exists: speed"})");
  EXPECT_EQ(announcements->calls(), (std::vector<std::string>{"profile_changed(1)", "variable_updated(Speed)"}));
}

TEST_F(DeckCommands, ItemsSaveSwapAndDeleteCellByCell) {
  // The title is present but empty, and icon and colour are left out, to show how each comes back
  // when read.
  const std::string state = R"({"uuid":"2f1c1b9e-8a54-4c3e-9d7a-0b6f2e4d5c11","title":{}})";
  EXPECT_EQ(call("set_item", R"({"item":{"boardId":1,"row":0,"col":0,"states":[)" + state +
                                 R"(],"triggers":[],"events":[]}})"),
            ok_null);
  const std::string read = call("get_item_by_position", R"({"boardId":1,"row":0,"col":0})");
  EXPECT_NE(read.find(R"("boardId":1,"row":0,"col":0,"states":[{)"), std::string::npos) << read;
  EXPECT_NE(read.find(R"("uuid":"2f1c1b9e-8a54-4c3e-9d7a-0b6f2e4d5c11")"), std::string::npos) << read;
  // A title with nothing set is an object of nulls; the icon and colour the state lacks are null.
  EXPECT_NE(read.find(R"("title":{"value":null,"align":null,"font":null,"color":null,"size":null},)"
                      R"("icon":null,"color":null})"),
            std::string::npos)
      << read;
  EXPECT_EQ(call("get_item_by_position", R"({"boardId":1,"row":3,"col":3})"),
            R"({"success":true,"data":null,"error":null})");
  // The second cell is empty, so the swap amounts to moving the item from (0, 0) to (1, 2).
  EXPECT_EQ(call("swap_items", R"({"boardId":1,"row1":0,"col1":0,"row2":1,"col2":2})"), ok_null);
  EXPECT_EQ(call("delete_item_by_position", R"({"boardId":1,"row":1,"col":2})"),
            R"({"success":true,"data":true,"error":null})");
  EXPECT_EQ(call("delete_item_by_position", R"({"boardId":1,"row":1,"col":2})"),
            R"({"success":true,"data":false,"error":null})");
  // The save announces (0, 0). The swap announces the filled cell (1, 2) first and then the
  // emptied (0, 0). The first deletion announces (1, 2); the second finds nothing, answers false
  // and stays silent.
  EXPECT_EQ(announcements->calls(), (std::vector<std::string>{"state(1, 0, 0)", "state(1, 1, 2)", "deleted(1, 0, 0)",
                                                              "deleted(1, 1, 2)"}));
  EXPECT_EQ(usage->count, 1);
}

TEST_F(DeckCommands, WhileTheBroadcasterIsHeldItemSavesQueueAndProfileReadsAnswer) {
  // Set before any command starts, because the pool threads read this pointer without a lock.
  announcements->gate = std::make_shared<support::async::Notify>();
  const std::string first = R"({"item":{"boardId":1,"row":0,"col":0,"states":[{"uuid":"2f1c1b9e-8a54-4c3e-9d7a-0b6f2e4d5c11","title":{}}],"triggers":[],"events":[]}})";
  const std::string second = R"({"item":{"boardId":1,"row":0,"col":1,"states":[{"uuid":"3f1c1b9e-8a54-4c3e-9d7a-0b6f2e4d5c12","title":{}}],"triggers":[],"events":[]}})";
  // This save stops inside its announcement, already recorded but not yet answered.
  auto held = start("set_item", first);
  // The gate stores one permit at most: each is given only once its announcement has begun.
  ASSERT_TRUE(announcements->wait_for_calls(1));
  auto queued = start("set_item", second);
  // The profile service does not wait for the item service.
  EXPECT_NE(call("get_profiles"), "no answer");
  // The second save must still be unanswered after 50 ms, as the first has not been let through.
  EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  announcements->gate->notify_one();
  // Waits until the second save has reached its own announcement. Two permits given back to back
  // could merge into one and leave a save waiting for good.
  ASSERT_TRUE(announcements->wait_for_calls(2));
  announcements->gate->notify_one();
  // Checked before `get`, which would otherwise block without limit if an answer never came.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(held.get(), Answer(ok_null));
  EXPECT_EQ(queued.get(), Answer(ok_null));
  // The saves announce in the order they were started, so the second did not overtake the first.
  EXPECT_EQ(announcements->calls(), (std::vector<std::string>{"state(1, 0, 0)", "state(1, 0, 1)"}));
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
