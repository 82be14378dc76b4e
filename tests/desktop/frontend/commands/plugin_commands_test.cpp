// The plugin commands through invoke_dispatch over the real plugin catalog of a temp folder, the
// runtime with a recording status store, the real grant store and registry; no process is started.

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "deck_fixture.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "packages/fixtures.hpp"
#include "packages/plugin/catalog.hpp"
#include "server/state/outbound.hpp"
#include "support/log/capture.hpp"
#include "test_support/plugin_runtime_fakes.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

using packages::testing::plugin_manifest;
using packages::testing::write_file;
using test::failure;
using test::success;
using test::text_of;

// Answers the options of "clock"/"zones" and nothing for anything else, as the port does for an
// undeclared source or a plugin that is not connected.
class ScriptedOptions final : public domain::PluginOptionsPort {
 public:
  // Notes the request as "plugin/key args" before choosing an answer, so a request that gets the
  // empty list is on record too: lamp and rooms with no arguments becomes "lamp/rooms {}".
  boost::asio::awaitable<std::vector<domain::OperandOption>> resolve_plugin_options(std::string plugin_id,
                                                                                    std::string key,
                                                                                    domain::JsonValue args) override {
    {
      // The lock has a block of its own, so it is released before the coroutine answers. The test
      // takes the same mutex when it reads the list.
      std::lock_guard lock(mutex);
      asked.push_back(plugin_id + "/" + key + " " + args.dump());
    }
    if (plugin_id != "clock" || key != "zones") co_return std::vector<domain::OperandOption>{};
    // One number and one string as values, and a quote inside the second label: the command's
    // answer then shows whether the values keep their JSON type and whether labels are escaped.
    co_return std::vector<domain::OperandOption>{{domain::JsonValue(3), "Three"},
                                                 {domain::JsonValue("utc"), "UTC \"zero\""}};
  }
  std::mutex mutex;
  std::vector<std::string> asked;
};

// Lays out three plugin folders under "user": clock with one action, lamp with none, and broken
// with a manifest that does not parse. Tests steer what the service reports through the shared
// status and connections members, which they may change after SetUp has built the service.
class PluginCommands : public test::DeckFixture {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp, so that the scripted port is already in place while the base
    // runs.
    plugin_options = options;
    DeckFixture::SetUp();
    write_file(dir / "user" / "clock" / "manifest.json",
               plugin_manifest("clock", R"("main":"index.js",
                   "actions":[{"name":"Tick","type":"tick","context":"item",
                               "produces":[{"key":"n","name":"N","type":"number"}]}])"));
    write_file(dir / "user" / "clock" / "index.js", "");
    write_file(dir / "user" / "lamp" / "manifest.json", plugin_manifest("lamp", R"("main":"index.js")"));
    // Cut-off JSON: this folder gives a load error and no plugin, which is why the list test
    // expects clock and lamp alone.
    write_file(dir / "user" / "broken" / "manifest.json", "{ not json");
    // Built after the manifests are written, so that they are there whenever the catalog reads the
    // folder.
    catalog = catalog_of(dir / "user");
    runtime->plugins = service_over(catalog, dir / "user");
    // Grants are checked against the same catalog the service lists from, so "clock" is a known
    // plugin to both and "ghost" to neither.
    runtime->plugin_auth = server::state::PluginAuth::create(harness.executor(), catalog);
    runtime->broadcaster = std::make_shared<server::state::Broadcaster>(harness.executor());
    harness.state->manage(runtime);
  }

  // Only the user folder varies between catalogs. The fixture puts no plugin into "builtin", so
  // the plugins a test sees come from the folder it passes here.
  std::shared_ptr<packages::plugin::PluginCatalog> catalog_of(const std::filesystem::path& user) {
    return packages::plugin::PluginCatalog::create(dir / "builtin", user, dir / "mounts",
                                                   std::make_shared<packages::testing::MemoryPluginLinks>());
  }

  // The plugin service over `catalog`, with a runtime that finds no node.
  std::shared_ptr<packages::plugin::PluginService> service_over(std::shared_ptr<packages::plugin::PluginCatalog> of,
                                                                const std::filesystem::path& user) {
    packages::plugin::PluginRuntime::Options runtime_options;
    // The lookup itself reports an error, so the runtime has no interpreter to start a plugin
    // with, whatever is installed on the machine running the test.
    runtime_options.node = [] { return std::expected<std::filesystem::path, std::string>(std::unexpected("no node")); };
    // The runtime gets the fixture's own status store, so a test puts a plugin into any state with
    // status->update and needs no process behind it.
    auto plugin_runtime = packages::plugin::PluginRuntime::create(
        harness.executor(), of, {dir / "builtin", user, dir / "mounts"}, [] { return std::uint16_t{1}; },
        std::make_shared<korvel::test::RecordingGrants>(), status, runtime_options);
    return std::make_shared<packages::plugin::PluginService>(of, plugin_runtime, connections, harness.executor());
  }

  std::shared_ptr<ScriptedOptions> options = std::make_shared<ScriptedOptions>();
  std::shared_ptr<packages::plugin::PluginCatalog> catalog;
  std::shared_ptr<korvel::test::RecordingStatus> status = std::make_shared<korvel::test::RecordingStatus>();
  std::shared_ptr<korvel::test::ListedConnections> connections = std::make_shared<korvel::test::ListedConnections>();
  std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>();
};


TEST_F(PluginCommands, PluginsAreListedWithTheirStatusAndOnlyARunningOneShowsConnections) {
  // Both plugins have a connection on file. Lamp is disconnected, so its entry must show an empty
  // list although "Hall" is held for it here.
  connections->lists = {{"clock", {{"a", "Desk", true}}}, {"lamp", {{"b", "Hall", false}}}};
  status->update("clock", {domain::PluginStatus::Running, {}, {}});
  status->update("lamp", {domain::PluginStatus::Disconnected, {}, {}});
  // The manifest gives the action no editor and no icon. The answer writes both as null instead of
  // leaving the members out.
  const std::string running_clock =
      R"({"name":"clock","title":"Title of clock","version":"1.0.0","description":"D",)"
      R"("actions":[{"name":"Tick","type":"tick","editor":null,"icon":null,)"
      R"("produces":[{"key":"n","name":"N","type":"number"}],"context":"item"}],)"
      R"("sources":[],"events":[],"icon":null,"editor":null,"editorPlacement":"settings",)"
      R"("origin":"installed","status":"running","connections":[{"id":"a","title":"Desk","connected":true}]})";
  const std::string disconnected_lamp =
      R"({"name":"lamp","title":"Title of lamp","version":"1.0.0","description":"D","actions":[],)"
      R"("sources":[],"events":[],"icon":null,"editor":null,"editorPlacement":"settings",)"
      R"("origin":"installed","status":"disconnected","connections":[]})";
  // The whole text is compared, so the order of members, the nulls and the order of the plugins
  // all count.
  EXPECT_EQ(text_of(harness.call("get_plugins")), success("[" + running_clock + "," + disconnected_lamp + "]"));

  // A failed process shows the code and message the runtime recorded.
  status->update("lamp", {domain::PluginStatus::Error, "SPAWN_FAILED", "node is missing"});
  const Answer listed = harness.call("get_plugins");
  ASSERT_TRUE(listed.has_value());
  // The closing "}]," ties the match to the end of the array: errorCode is the last member of
  // lamp, and lamp is the last plugin. The connections stay empty for a failed plugin as well.
  EXPECT_NE(listed->find(R"("status":"error","connections":[],"errorMessage":"node is missing",)"
                         R"("errorCode":"SPAWN_FAILED"}],)"),
            std::string::npos)
      << *listed;
}

// Every part of a plugin in the front-end's order: actions with what they produce, sources with
// their parameters, events with their fields, the navigation placement, and a code without a
// message.
TEST_F(PluginCommands, EveryPartOfAPluginIsWrittenInTheFrontEndsOrder) {
  // Written to a folder of its own, so the new catalog holds deck alone and the answer has a
  // single entry.
  write_file(dir / "own" / "deck" / "manifest.json", plugin_manifest("deck", R"("editorPlacement":"navigation",
      "actions":[{"name":"Go","type":"go","produces":[{"key":"k","name":"K","type":"string"}]}],
      "sources":[{"key":"s","name":"S","type":"number","params":[{"key":"p","name":"P","editor":"text"}]}],
      "events":[{"type":"e","name":"E","fields":[{"key":"f","name":"F","type":"boolean"}]}])"));
  // Swaps the service inside the runtime object that SetUp has already handed to the harness, so
  // the next call uses the new one without a second manage.
  runtime->plugins = service_over(catalog_of(dir / "own"), dir / "own");
  // A code without a message. The expected text then ends in errorCode and has no errorMessage
  // member at all, unlike a missing icon, which is written as null.
  status->update("deck", {domain::PluginStatus::Stopped, "CODE", std::nullopt});
  // The manifest names no context for the action and the answer says "standalone". In the same way
  // the parameter's options and the operands, absent from the manifest, come out as null.
  EXPECT_EQ(text_of(harness.call("get_plugins")),
            success(R"([{"name":"deck","title":"Title of deck","version":"1.0.0","description":"D",)"
                    R"("actions":[{"name":"Go","type":"go","editor":null,"icon":null,)"
                    R"("produces":[{"key":"k","name":"K","type":"string"}],"context":"standalone"}],)"
                    R"("sources":[{"key":"s","name":"S","type":"number",)"
                    R"("params":[{"key":"p","name":"P","editor":"text","options":null}],"operand":null}],)"
                    R"("events":[{"type":"e","name":"E","fields":[{"key":"f","name":"F","type":"boolean","operand":null}]}],)"
                    R"("icon":null,"editor":null,"editorPlacement":"navigation","origin":"installed","status":"stopped",)"
                    R"("connections":[],"errorCode":"CODE"}])"));
}

TEST_F(PluginCommands, LoadErrorsAndStoppingWithNothingRunning) {
  const Answer errors = harness.call("get_plugin_errors");
  ASSERT_TRUE(errors.has_value());
  // The name's value and the message's wording are left open. The two checks fix only how the
  // answer starts and that the code comes directly before the message.
  EXPECT_TRUE(errors->starts_with(R"({"success":true,"data":[{"name":")")) << *errors;
  EXPECT_NE(errors->find(R"("errorCode":"INVALID_JSON","message":")"), std::string::npos) << *errors;
  // No plugin was started in this test, and stopping them all still answers success with null
  // data.
  EXPECT_EQ(harness.call("stop_all_plugins"), Answer(success("null")));
}

// Follows a grant through its life: refused for an unknown plugin, issued twice for clock, used by
// one connection, then revoked twice by its session id.
TEST_F(PluginCommands, EditorGrantsAreIssuedForKnownPluginsAndRevokedBySession) {
  // In place before the first call, because the counts below cover the log lines of the whole
  // test.
  support::log::ScopedCapture capture;
  EXPECT_EQ(harness.call("issue_editor_grant", R"({"pluginId":"ghost"})"), Answer(failure("Plugin not found: ghost")));
  EXPECT_EQ(capture.find("Editor grant requested for unknown plugin", "server::plugin_auth").size(), 1u);

  const Answer first = harness.call("issue_editor_grant", R"({"pluginId":"clock"})");
  const Answer second = harness.call("issue_editor_grant", R"({"pluginId":"clock"})");
  ASSERT_TRUE(first && second);
  // Asking again for the same plugin gives a fresh grant. Whole answers are compared, so a
  // difference in either the session id or the token is enough.
  EXPECT_NE(*first, *second);
  auto parsed = support::json::parse(*first);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE(parsed->is_object() && parsed->object().size() == 3u);
  // The answer's members are success, data and error in that order, so index 1 is data. The size
  // check above keeps this index in range.
  const support::json::Value* data = &parsed->object()[1].value;
  ASSERT_TRUE(data->is_object());
  ASSERT_EQ(data->object().size(), 2u);
  EXPECT_EQ(data->object()[0].key, "sessionId");
  EXPECT_EQ(data->object()[1].key, "token");
  const std::string session = data->object()[0].value.string();
  const std::string token = data->object()[1].value.string();
  EXPECT_EQ(session.size(), 36u);
  // With the character check below, this makes the token 64 lower-case hex digits, which is 32
  // bytes.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // An editor page connected with the grant is closed with RevokedGrant and leaves the registry.
  const auto connection = server::state::ConnectionId::generate();
  auto channels = server::state::make_connection_channels(connection);
  // The test keeps the reading end. The outbound and close ends go into the registry entry below,
  // so whatever the server sends to the connection can be read here.
  server::state::ConnectionOutbox outbox = std::move(channels.outbox);
  auto auth = runtime->plugin_auth;
  auto registry = runtime->broadcaster;
  // The lambda captures locals by reference. That holds only because get() blocks until the
  // coroutine has finished on the harness's executor.
  boost::asio::co_spawn(
      harness.executor(),
      [&]() -> boost::asio::awaitable<void> {
        {
          // The write view has a block of its own, so it is gone before the first co_await and is
          // not held while the coroutine is suspended.
          auto view = registry->write();
          view.register_connection({connection, server::state::Role::Editor, channels.outbound, channels.close,
                                    std::string("clock")});
        }
        auto identity = co_await auth->validate_editor(token, 1);
        EXPECT_TRUE(identity.has_value());
        // Ties the connection to the identity behind the token, so that revoking the session below
        // has a connection to close.
        if (identity) co_await auth->attach_editor_connection(*identity, connection);
      },
      boost::asio::use_future)
      .get();

  const std::string revoke = R"({"sessionId":")" + session + R"("})";
  EXPECT_EQ(harness.call("revoke_editor_grant", revoke), Answer(success("null")));
  auto closed = boost::asio::co_spawn(
                    harness.executor(),
                    [&]() -> boost::asio::awaitable<std::pair<server::state::WriterItem, bool>> {
                      // The registry is read only once the close signal has come out of the
                      // outbox, so the connection is expected to be gone by the time its writer is
                      // told to close.
                      server::state::WriterItem item = co_await outbox.next();
                      auto view = registry->read();
                      co_return std::make_pair(item, view.is_registered(connection));
                    },
                    boost::asio::use_future)
                    .get();
  EXPECT_EQ(closed.first.kind, server::state::WriterItem::Kind::signal);
  EXPECT_EQ(closed.first.signal, server::state::CloseSignal::RevokedGrant);
  EXPECT_FALSE(closed.second);
  // Again: nothing is left to remove, still no error.
  EXPECT_EQ(harness.call("revoke_editor_grant", revoke), Answer(success("null")));
  // Both revocations are logged, the one that found nothing to remove included.
  EXPECT_EQ(capture.find("Editor grant revoked").size(), 2u);
}

TEST_F(PluginCommands, SourceOptionsKeepThePluginsValuesAndAnswerEmptyWhenThePluginGivesNothing) {
  EXPECT_EQ(harness.call("get_source_options", R"({"group":"clock","key":"zones","args":{"region":"eu"}})"),
            Answer(success(R"([{"value":3,"label":"Three"},{"value":"utc","label":"UTC \"zero\""}])")));
  // Lamp declares no sources, yet the request still reaches the port, and its empty list is
  // answered as a success rather than an error.
  EXPECT_EQ(harness.call("get_source_options", R"({"group":"lamp","key":"rooms","args":{}})"), Answer(success("[]")));
  std::lock_guard lock(options->mutex);
  // Compared as an ordered list: each command asked the port exactly once and passed its arguments
  // on unchanged.
  EXPECT_EQ(options->asked, (std::vector<std::string>{R"(clock/zones {"region":"eu"})", "lamp/rooms {}"}));
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
