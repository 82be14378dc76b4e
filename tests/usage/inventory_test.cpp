// The deck counted through the real services on a real migrated database, and a whole run of the
// reporter over that deck, whose names and paths carry a marker that must never be sent.
#include "usage/inventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "app_services/app_services.hpp"
#include "app_services/deck_counter.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "application/services/hotkey_service.hpp"
#include "domain/ports/system_query.hpp"
#include "persistence/pool.hpp"
#include "platform/process_query.hpp"
#include "server/handlers/event_broadcaster.hpp"
#include "server/handlers/host_request_adapters.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/client_presence.hpp"
#include "server/state/request_broker.hpp"
#include "support/log/capture.hpp"
#include "test_support/quiet_ports.hpp"
#include "test_support/temp_dir.hpp"
#include "usage/reporter_harness.hpp"

namespace korvel::usage {
namespace {

using domain::CatalogPlugin;
using domain::PackageOrigin;
using domain::UsageEvent;
using domain::UsageEventKind;
using nlohmann::json;

// Two profiles with 3 and 2 boards holding 4, 0, 1, 0 and 5 items; every name and icon path holds
// the marker.
constexpr std::string_view deck_sql = R"sql(
  INSERT INTO profile (id, name) VALUES (1, 'MARKER profile one'), (2, 'MARKER profile two');
  INSERT INTO board (id, profile_id, uuid, name, icon) VALUES
    (1, 1, 'b1', 'MARKER board', '/home/MARKER/icons/a.png'), (2, 1, 'b2', 'MARKER b', NULL),
    (3, 1, 'b3', NULL, NULL), (4, 2, 'b4', 'MARKER', NULL), (5, 2, 'b5', NULL, '/srv/MARKER.svg');
  INSERT INTO page (board_id, position) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0);
  INSERT INTO item (id, board_id, row, col) VALUES
    (1, 1, 0, 0), (2, 1, 0, 1), (3, 1, 0, 2), (4, 1, 0, 3),
    (5, 3, 0, 0),
    (6, 5, 0, 0), (7, 5, 0, 1), (8, 5, 0, 2), (9, 5, 0, 3), (10, 5, 0, 4);
  INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'MARKER phone of a person', 1, 1);
  INSERT INTO variable (uuid, name, type, persistent, value) VALUES
    ('v1', 'MARKER var', 'number', 1, '1'), ('v2', 'MARKER other', 'boolean', 0, 'true');
)sql";

// No process runs: the deck's counts do not ask.
class NoProcesses final : public domain::SystemQuery {
 public:
  boost::asio::awaitable<domain::Result<bool>> is_running(std::string) override { co_return false; }
};

// Builds the application's services over a seeded database in a temporary folder, with fakes or
// silent ports where the count needs no real one. Members are destroyed in reverse order: the
// inventory and services go before the pools, and the database handles before the folder that
// holds their files.
class Deck : public ::testing::Test {
 protected:
  // Work the count left behind may still hand jobs from the runtime to the blocking pool: the
  // runtime's threads end first, so that none of them posts to a pool being destroyed.
  ~Deck() override {
    runtime.stop();
    runtime.join();
  }

  // A failed assertion here ends SetUp early and Google Test then skips the test's body, so the
  // tests can use the members without checking them.
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    // The writer's lock is a temporary that ends with this statement, so it is free again when the
    // services start using the same writer.
    auto seeded = handles->writer.lock()->execute_script(std::string(deck_sql));
    ASSERT_TRUE(seeded) << seeded.error().message();
    // One plugin for each origin. The linked one bears the marker in its name: it may be counted,
    // but its name must not be reported.
    catalog = std::make_shared<test_support::FakePluginCatalog>(std::vector<CatalogPlugin>{
        {.name = "system-tools", .origin = PackageOrigin::BuiltIn},
        {.name = "markerlinked", .origin = PackageOrigin::Linked},
        {.name = "audio-mixer", .origin = PackageOrigin::Installed},
    });
    const boost::asio::any_io_executor executor = runtime.get_executor();
    // One registry stands behind the request broker, the event broadcaster and the client
    // presence, so they share one view of the clients. No client connects to it in these tests.
    auto registry = server::state::Broadcaster::create(executor);
    auto broker = std::make_shared<server::state::PluginRequestBroker>(registry);
    application::AppPorts ports;
    ports.broadcaster = std::make_shared<server::handlers::RegistryEventBroadcaster>(registry, nullptr);
    ports.presence = std::make_shared<server::state::RegistryClientPresence>(registry);
    ports.system_query = std::make_shared<NoProcesses>();
    ports.plugin_query = std::make_shared<server::handlers::PluginQueryAdapter>(catalog, broker);
    ports.plugin_options = std::make_shared<server::handlers::PluginOptionsAdapter>(catalog, broker);
    ports.plugin_actions = std::make_shared<server::handlers::PluginActionAdapter>(catalog, broker);
    ports.selection = std::make_shared<test_support::MemorySelection>(domain::Selection{});
    ports.audio = std::make_shared<test_support::SilentAudio>();
    ports.plugin_catalog = catalog;
    ports.variable_store = std::make_shared<domain::VariableStore>();
    ports.hotkeys = std::make_shared<application::services::HotkeyService>(std::make_shared<test_support::NoKeyboard>());
    ports.usage = std::make_shared<test_support::NoUsage>();
    // The services get the runtime's executor for their coroutines and the blocking pool's for
    // blocking work, which is why both pools must outlive them.
    services = app_services::AppServices::create(handles->pool, handles->writer, ports,
                                                 {runtime.get_executor(), blocking.get_executor()});
    // The inventory reads from two sources: the deck counter, which asks the services, and the
    // plugin catalog. The tests below break one at a time and check what remains of the other.
    inventory = std::make_shared<DeckInventoryCount>(
        std::make_shared<app_services::ServiceDeckCounter>(services, blocking.get_executor()), catalog);
  }

  // Waits on the test's own thread, which belongs to neither pool, so the coroutine and the
  // blocking jobs it starts can go on meanwhile.
  DeckInventory count() {
    return boost::asio::co_spawn(runtime, inventory->count(), boost::asio::use_future).get();
  }

  test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  boost::asio::thread_pool runtime{2};
  boost::asio::thread_pool blocking{2};
  std::shared_ptr<test_support::FakePluginCatalog> catalog;
  std::shared_ptr<const app_services::AppServices> services;
  std::shared_ptr<DeckInventoryCount> inventory;
};

// The seed gives 2 profiles, 3 + 2 = 5 boards and 4 + 0 + 1 + 0 + 5 = 10 items. The zeros stand
// for kinds the seed has none of; then come the 2 variables and the 1 linked plugin. The plugin
// names come out sorted, unlike in the catalog.
TEST_F(Deck, CountsProfilesBoardsItemsVariablesAndPlugins) {
  EXPECT_EQ(count(), (DeckInventory{{"audio-mixer", "system-tools"}, 2, 5, 10, 0, 0, 2, 1}));
  EXPECT_TRUE(inventory->is_known_plugin("audio-mixer"));
  EXPECT_TRUE(inventory->is_known_plugin("system-tools"));
  // The catalog does list this plugin, but a linked one must not count as known. The last check,
  // "audio", is a mere prefix of a known name: only a whole name matches.
  EXPECT_FALSE(inventory->is_known_plugin("markerlinked"));
  EXPECT_FALSE(inventory->is_known_plugin("absent"));
  EXPECT_FALSE(inventory->is_known_plugin("audio"));
}

// Without the item table the board read fails. The profile and board counts become 0 too, although
// their tables still exist, so a partly counted deck is not reported as a real one. The plugin
// names, the 2 and the 1 come from reads that still work and are kept.
TEST_F(Deck, AFailingBoardReadZeroesTheDeckCountsWithOneWarning) {
  ASSERT_TRUE(handles->writer.lock()->execute_script("DROP TABLE item;"));
  support::log::ScopedCapture logs;
  auto deck = count();
  EXPECT_EQ(deck, (DeckInventory{{"audio-mixer", "system-tools"}, 0, 0, 0, 0, 0, 2, 1}));
  auto warnings = logs.find("Usage Analytics could not count the deck", "desktop_lib::adapters::usage::inventory");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field("error"));
}

// When the catalog cannot be listed, even an installed plugin must count as unknown, since nothing
// shows that its name may be sent.
TEST_F(Deck, AnUnreadableCatalogNamesNoPlugin) {
  catalog->break_list();
  auto deck = count();
  EXPECT_TRUE(deck.plugins.empty());
  EXPECT_EQ(deck.local_plugins, 0u);
  EXPECT_FALSE(inventory->is_known_plugin("audio-mixer"));
}

TEST_F(Deck, AWholeRunSendsNoNameOrPathAndOnlyTheKnownPropertyNames) {
  // Nothing is stored, unlike with settled_record(), which says that today's heartbeat was already
  // sent. The run therefore also sends the deck's counts, whose property names are expected below.
  testing::ReporterHarness run({.stored = std::nullopt});
  // Replaces the harness's fixed inventory with the one over the seeded deck. This must come
  // before start(), since the task uses the state from then on.
  run.state->inventory = inventory;
  run.start();
  run.reporter->report_screen(1920, 1080, 1);
  // Plugin events come in pairs of kinds: ids of the linked plugin, which would put the marker in
  // a body if sent as they are, and ids that may be sent.
  for (const auto& event : std::vector<UsageEvent>{
           {UsageEventKind::BoardCreated},
           {UsageEventKind::ItemCreated},
           {UsageEventKind::ActionAdded, "markerlinked.act"},
           {UsageEventKind::ActionAdded, "audio-mixer.fade"},
           {UsageEventKind::EventCreated},
           {UsageEventKind::EventSourceAdded, "markerlinked.src"},
           {UsageEventKind::RoutineCreated},
           {UsageEventKind::ProfileImported},
           {UsageEventKind::ProfileExported},
           {UsageEventKind::PluginInstalled, "audio-mixer"},
           {UsageEventKind::PluginRemoved, "audio-mixer"},
           {UsageEventKind::IconsetInstalled, "glyphs"},
           {UsageEventKind::ClientAdded, "phone", "android", std::nullopt},
           {UsageEventKind::Press},
           {UsageEventKind::ActionRun, "markerlinked.act"},
           {UsageEventKind::ActionRun, "system.delay"},
           {UsageEventKind::EventFired},
           {UsageEventKind::ClientConnected, "phone"},
       }) {
    run.reporter->record(event);
  }
  run.reporter->track_ui_click("board.add-item", "deck-editor");
  ASSERT_TRUE(run.tick());
  // Switching off queues one last event, and the shutdown then flushes it. The check at the end
  // relies on this order: analytics_disabled must be the last event the collector gets.
  run.reporter->set_enabled(false);
  ASSERT_TRUE(run.shutdown());

  std::set<std::string> property_names;
  for (const auto& request : run.collector.requests()) {
    std::string upper = request.body;
    // Upper case lets one search find both the deck's "MARKER" and the plugin's "markerlinked".
    // The parameter is unsigned char because toupper is undefined for negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(upper.find("MARKER"), std::string::npos) << request.body;
    const json body = json::parse(request.body);
    for (const auto& event : body["events"]) {
      // Collects top-level names only; what lies inside `$set` and `$set_once` is not looked at
      // here, though the marker search above covers the whole body.
      for (const auto& [name, value] : event["properties"].items()) property_names.insert(name);
    }
  }
  // The sets must be equal, so a new property fails the test until it is listed here, and so does
  // one that this run no longer sends.
  EXPECT_EQ(property_names,
            (std::set<std::string>{"$set",          "$set_once",     "action_type",  "actions_run",  "app_version",
                                   "arch",          "boards",        "browser",      "clients_connected",
                                   "device_os",     "device_type",   "event_source", "events",       "events_fired",
                                   "iconset_id",    "items",         "local_plugins", "locale",      "os",
                                   "os_version",    "page",          "plugin_id",    "plugins",      "presses",
                                   "profiles",      "routines",      "screen",       "target",       "variables"}));
  auto names = run.collector.event_names();
  EXPECT_EQ(names.back(), "analytics_disabled");
}

}  // namespace
}  // namespace korvel::usage
