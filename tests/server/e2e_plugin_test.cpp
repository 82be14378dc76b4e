// A plugin process written in JavaScript, end to end: it connects back over the loopback WebSocket
// with the token of its grant, becomes its plugin's live connection, and answers the actions a
// device's press runs, while a process with a wrong token is turned away. The real HTTP server with
// the main router and its WebSocket upgrades, the connection task, the request broker, the plugin
// handling and the action adapter run on the program's services over a migrated temp database, and
// the plugins are those the real plugin catalog reads from a folder of manifests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "packages/plugin/catalog.hpp"
#include "packages/plugin/service.hpp"
#include "server/session/live_deck.hpp"
#include "server/session/runtime_deck.hpp"
#include "server/support/http_client.hpp"
#include "test_support/child_process.hpp"
#include "test_support/plugin_runtime_fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server {
namespace {

using session::testing::LiveDeck;
using session::testing::PluginSide;
using session::testing::NoStoredLinks;
using session::testing::RuntimeDeck;
using std::chrono::milliseconds;

constexpr milliseconds process_wait{15'000};

nlohmann::json next_device_event(testkit::WsClient& device) {
  std::optional<std::string> text = device.read_text();
  if (!text) return nlohmann::json();
  return nlohmann::json::parse(*text).at("event");
}

// The plugin fixture's node and script, when both are there to run it.
struct PluginFixture {
  std::filesystem::path node;
  std::filesystem::path script;
};


std::optional<PluginFixture> find_plugin_fixture(std::string& missing) {
  const std::filesystem::path folder = std::filesystem::path(KORVEL_FIXTURES_DIR) / "plugin";
  const std::filesystem::path node = KORVEL_NODE;
  if (node.empty() || !std::filesystem::exists(node)) {
    missing = "the build found no node to link beside the program";
    return std::nullopt;
  }
  if (!std::filesystem::is_directory(folder / "node_modules" / "ws")) {
    missing = fmt::format("{} has no node_modules (scripts/setup installs them)", folder.string());
    return std::nullopt;
  }
  return PluginFixture{node, folder / "plugin.js"};
}

TEST(EndToEndPlugin, APluginProcessConnectsWithItsTokenAnswersAPressedItemsActionAndAWrongTokenIsRefused) {
  std::string missing;
  const std::optional<PluginFixture> fixture = find_plugin_fixture(missing);
  ASSERT_TRUE(fixture) << "the JavaScript plugin fixture cannot run: " << missing;

  // The installed plugins: "clock", and "fixture" whose "toggle" belongs to an item and produces two
  // values.
  test::TempDir plugin_folders;
  const auto install = [&](const std::string& id, const std::string& actions) {
    std::filesystem::create_directories(plugin_folders.path() / "user" / id);
    std::ofstream(plugin_folders.path() / "user" / id / "manifest.json")
        << fmt::format(R"({{"name":"{}","title":"{}","version":"1.0.0","description":"","apiVersion":1,"actions":{}}})",
                       id, id, actions);
  };
  install("clock", "[]");
  install("fixture", R"([{"name":"Toggle","type":"toggle","context":"item",
      "produces":[{"key":"done","name":"Done","type":"boolean"},{"key":"action","name":"Action","type":"string"}]}])");
  auto catalog = korvel::packages::plugin::PluginCatalog::create(
      plugin_folders.path() / "builtin", plugin_folders.path() / "user", plugin_folders.path() / "mounts",
      std::make_shared<NoStoredLinks>());
  ASSERT_TRUE(catalog->load_errors().empty());
  ASSERT_TRUE(catalog->has_action("fixture", "toggle"));

  LiveDeck deck(PluginSide::handling, catalog);
  // Item 10's press runs the plugin's "toggle" first, then moves the item to its next state.
  deck.seed(R"sql(
    UPDATE action SET position = 1 WHERE uuid = 'a1';
    INSERT INTO action (uuid, action_list_id, type, "group", position, settings)
      VALUES ('p1', 1, 'toggle', 'fixture', 0, '{"on":true}');
  )sql");
  test::TempDir folders;
  const std::unique_ptr<testkit::Serving> serving = deck.serve(folders.path());
  const std::string url = fmt::format("ws://127.0.0.1:{}/ws/plugin", serving->port());

  const state::IssuedPluginGrant grant =
      deck.runtime->run(deck.state->auth->issue_plugin_grant("fixture", state::supported_api_version));
  test::ChildProcess plugin(fixture->node, {"node", fixture->script.string(), url, grant.token});
  ASSERT_TRUE(plugin.wait_for_prefix("message event authenticated", process_wait))
      << "the plugin was never authenticated; it printed:\n"
      << plugin.output();
  const std::optional<state::ConnectionId> live = deck.state->broker->find_plugin("fixture");
  ASSERT_TRUE(live) << plugin.output();
  EXPECT_EQ(deck.journal->starting("connected fixture"),
            std::vector<std::string>{fmt::format("connected fixture {}", grant.spawn_generation)});

  // A well-formed token that no grant holds: the upgrade completes and is closed at once.
  test::ChildProcess stranger(fixture->node, {"node", fixture->script.string(), url, std::string(64, 'a')});
  const std::optional<std::string> refused = stranger.wait_for_prefix("close ", process_wait);
  ASSERT_TRUE(refused) << "the stranger was never closed; it printed:\n" << stranger.output();
  EXPECT_EQ(*refused, "close 4002 AuthenticationFailed");
  EXPECT_EQ(stranger.output().find("authenticated"), std::string::npos) << stranger.output();
  EXPECT_EQ(deck.state->broker->find_plugin("fixture"), live);
  EXPECT_TRUE(plugin.running()) << plugin.output();

  testkit::WsClient phone(serving->port(), "/ws/client");
  phone.send_text(session::testing::register_frame("Phone"));
  ASSERT_EQ(next_device_event(phone).value("event", ""), "clientState");
  phone.send_text(session::testing::press_frame(10));
  const std::optional<std::string> triggered = plugin.wait_for_prefix("trigger ", process_wait);
  ASSERT_TRUE(triggered) << "the plugin never got the action; it printed:\n" << plugin.output();
  EXPECT_EQ(*triggered, R"(trigger toggle 10 {"on":true})");
  const nlohmann::json changed = next_device_event(phone);
  EXPECT_EQ(changed.value("event", ""), "itemsState") << changed.dump() << "\n" << plugin.output();
  EXPECT_EQ(deck.stored_state(10), 101);

  // What the plugin answers comes back as the action's produced values.
  const std::optional<domain::ProducedValues> produced = deck.runtime->run(deck.plugin_actions->trigger_plugin_action(
      "fixture", "toggle", "direct-run", std::nullopt, nlohmann::json{{"on", false}}));
  ASSERT_TRUE(produced) << plugin.output();
  EXPECT_EQ(*produced, (domain::ProducedValues{{"action", "toggle"}, {"done", true}}));
  EXPECT_TRUE(plugin.wait_for_prefix(R"(trigger toggle 0 {"on":false})", process_wait)) << plugin.output();
  EXPECT_EQ(deck.state->broker->pending_count(), 0u);
}


TEST(EndToEndPlugin, TheRuntimeStartsThePluginWhichConnectsAndANewerStartSupersedesItUntilItIsStopped) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: '" << KORVEL_NODE << "'";
  RuntimeDeck bed("plugin.js");
  ASSERT_TRUE(bed.deck.runtime->run(bed.runtime->start_all_plugins()));
  ASSERT_TRUE(LiveDeck::eventually([&] { return bed.status_now().status == domain::PluginStatus::Running; },
                                   process_wait))
      << fmt::format("{}", fmt::join(bed.status->history(), "\n")) << "\n" << bed.log();
  const std::optional<std::uint64_t> first = bed.generation();
  ASSERT_TRUE(first);
  // The process was told where to connect and with which credentials (only the token's length is
  // printed), and its output went to its log.
  EXPECT_TRUE(LiveDeck::eventually([&] { return bed.log().find("INFO message event authenticated") != std::string::npos; }))
      << bed.log();
  EXPECT_NE(bed.log().find(fmt::format("INFO env ws://127.0.0.1:{}/ws/plugin 64 1", bed.serving->port())),
            std::string::npos)
      << bed.log();
  EXPECT_TRUE(bed.deck.state->broker->find_plugin("fixture"));

  // A second start supersedes the first: the old process is killed, its end and its connection's
  // end leave the newer start alone.
  ASSERT_TRUE(bed.deck.runtime->run(bed.runtime->spawn_plugin(bed.entry())));
  const std::optional<std::uint64_t> second = bed.generation();
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  ASSERT_TRUE(LiveDeck::eventually(
      [&] { return !bed.deck.journal->starting(fmt::format("connected fixture {}", *second)).empty(); }, process_wait))
      << fmt::format("{}", fmt::join(bed.deck.journal->all(), "\n"));
  ASSERT_TRUE(LiveDeck::eventually([&] { return bed.status_now().status == domain::PluginStatus::Running; }));
  const std::vector<std::string> history = bed.status->history();
  const auto restarted = std::find(history.begin() + 1, history.end(), "fixture starting");
  ASSERT_NE(restarted, history.end());
  EXPECT_EQ(std::find(restarted, history.end(), "fixture stopped"), history.end()) << fmt::format("{}", fmt::join(history, "\n"));
  EXPECT_EQ(bed.generation(), second);

  ASSERT_TRUE(bed.deck.runtime->run(bed.runtime->stop_plugin("fixture"), std::chrono::seconds(15)));
  EXPECT_EQ(bed.status_now().status, domain::PluginStatus::Stopped);
  EXPECT_TRUE(LiveDeck::eventually([&] { return !bed.deck.state->broker->find_plugin("fixture"); }));
  EXPECT_EQ(bed.status_now().status, domain::PluginStatus::Stopped);
}

TEST(EndToEndPlugin, RefusedCredentialsStopTheProcessAndLeaveTheRefusalAsItsStatus) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: '" << KORVEL_NODE << "'";
  RuntimeDeck bed("wrong_version.js");
  // The grant is issued for another API version than the one the process speaks.
  domain::CatalogPlugin entry = bed.entry();
  entry.api_version = 2;
  ASSERT_TRUE(bed.deck.runtime->run(bed.runtime->spawn_plugin(entry)));
  ASSERT_TRUE(LiveDeck::eventually([&] { return bed.status_now().status == domain::PluginStatus::Error; }, process_wait))
      << fmt::format("{}", fmt::join(bed.status->history(), "\n")) << "\n" << bed.log();
  EXPECT_EQ(bed.status_now().error_code, "AUTHENTICATION_FAILED");
  EXPECT_EQ(bed.status_now().error_message, "Plugin credentials were rejected");
  EXPECT_FALSE(bed.generation());
  // The killed process's end reports nothing over the refusal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bed.status->history().back(), "fixture error AUTHENTICATION_FAILED Plugin credentials were rejected");
}

}  // namespace
}  // namespace korvel::server
