/*
 * Drives PluginHandling with messages from one connected plugin and checks what becomes of them:
 * frames queued to the peers, values in stores, lines in the log and the returned HandlerResult. A
 * plugin message goes through handle(), which adds the identity of the peer "clock", while
 * settings requests and editor stores call the handler directly. The catalog fake decides what
 * counts as declared, so a test fills it before sending. What a handler refuses as a contract
 * violation still returns success and appears in the log, so the tests look at both. Reading a
 * peer's frames consumes them, which makes the order of the checks matter.
 */
#include "server/handlers/plugin_handling.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services/app_services.hpp"
#include "application/fakes/blocking_runtime.hpp"
#include "fakes.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/transactions/writer_plugin_settings_writes.hpp"
#include "support/json/parse.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server::handlers {
namespace {

namespace msg = messages;
using application::action_service::ActionService;
using application::services::ClientStateService;
using application::services::EventService;
using application::services::PluginSettingsService;
using std::chrono::milliseconds;
using testing::Peer;

// A text that does not parse marks the test as failed but does not stop it, because EXPECT_TRUE
// only records. The default value returned then merely lets the caller go on.
msg::JsonValue parse(std::string_view text) {
  auto value = support::json::parse(text);
  EXPECT_TRUE(value) << value.error().to_string();
  return value ? std::move(*value) : msg::JsonValue();
}

class NoDeclarations final : public application::action_service::PluginDeclarations {
 public:
  // Answers with an empty list as a success, so the compiler built on it sees no plugin at all
  // rather than a failed lookup.
  domain::Result<std::shared_ptr<const std::vector<domain::CatalogPlugin>>> plugins() const override {
    return std::make_shared<const std::vector<domain::CatalogPlugin>>();
  }
};

// The action service's reads: every one fails at once.
class NoCompiling final : public domain::ReadConnections {
 public:
  // The callback is dropped uncalled, so no query of the action service reaches the database. The
  // settings and event services get the real pooled reads instead.
  boost::asio::awaitable<domain::Result<void>> run(std::function<domain::Result<void>(domain::DbConnection&)>) override {
    co_return std::unexpected(domain::DomainError::infrastructure(std::string("no compiling here")));
  }
};

// A migrated database behind the real settings and event services, a real registry holding the
// plugin "clock", two editor pages of it and one of the plugin "other". Event lists are never
// compiled here (compiling fails at once), so a subscribed event that is fired shows as the failure
// of its run to start.
class PluginHandlingDb : public ::testing::Test {
 protected:
  // The order follows the dependencies: the pool must be open before the repositories' reads and
  // the writer can be handed out, and the registry must exist before peers connect to it. The
  // handlers come last because they take all of these. A failed ASSERT here leaves SetUp early,
  // with the optionals behind it still empty.
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    auto reads = std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor());
    auto settings = support::async::make_locked<PluginSettingsService>(
        std::make_shared<persistence::SqlitePluginRepository>(), reads,
        std::make_shared<persistence::transactions::WriterPluginSettingsWrites>(handles->writer));

    auto actions = support::async::make_locked<ActionService>(
        std::make_shared<application::action_service::compiler::ActionCompiler>(std::make_shared<NoDeclarations>()),
        std::make_shared<NoCompiling>(), app_services::stored_compiler_sources(),
        std::make_shared<application::action_service::interpreter::RunDeps>(), pools.runtime.get_executor());
    // No run starts here, so nothing navigates.
    auto client_state = support::async::make_locked<ClientStateService>(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        application::Notifier(nullptr, pools.runtime.get_executor()));
    // This service shares the settings service's reads, so rows put in by seed() are what it finds
    // when it looks up subscriptions. The null arguments are collaborators these tests have no
    // object for.
    auto events = support::async::make_locked<EventService>(
        nullptr, actions, nullptr, std::make_shared<persistence::SqliteEventRepository>(),
        std::make_shared<persistence::SqliteEventGroupRepository>(), reads, client_state, nullptr);

    registry = state::Broadcaster::create(pools.runtime.get_executor());
    testing::connect_plugin(*registry, clock, "clock");
    testing::connect_editor(*registry, editor_a, "clock");
    testing::connect_editor(*registry, editor_b, "clock");
    testing::connect_editor(*registry, other_editor, "other");
    handlers.emplace(registry, catalog, variables, events, settings, connections);
  }

  // Takes the writer lock for the length of the script and gives it back on return, before a
  // handler needs the writer. The ASSERT leaves just this function: after a failed script the
  // calling test still runs on, already marked as failed.
  void seed(std::string_view sql) {
    auto guard = handles->writer.lock();
    auto ran = guard->execute_script(sql);
    ASSERT_TRUE(ran) << ran.error().message();
  }

  // Built anew on each call from the peer's current id, so it has to be called after SetUp has
  // connected the clock peer.
  AuthenticatedPlugin identity() const {
    return AuthenticatedPlugin{"clock", clock.id, 1, 1, state::Role::Plugin, std::nullopt};
  }

  // Blocks until the handler's coroutine has finished, so stores and logs can be checked straight
  // after it returns.
  HandlerResult handle(msg::PluginInboundEvent event) {
    return pools.run(handlers->handle_plugin_event(std::move(event), identity()));
  }

  // What the peer has been sent so far.
  std::vector<std::string> sent(Peer& peer) {
    // Drains the peer until next() gives an empty text, which is taken as nothing having come
    // within 10 ms. A second call therefore shows just the frames sent since the first, and each
    // call, even on a silent peer, ends with one such wait.
    std::vector<std::string> out;
    for (;;) {
      std::string text = pools.run(peer.next(milliseconds(10)));
      if (text.empty()) return out;
      out.push_back(std::move(text));
    }
  }

  // Members are destroyed in reverse order: the handlers go first, then the fakes, peers and
  // registry, then the runtime, the database handles and last the directory the database lies in.
  // Moving a member changes what outlives what.
  test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  test_support::BlockingRuntime pools;
  std::shared_ptr<state::Broadcaster> registry;
  Peer clock, editor_a, editor_b, other_editor;
  // The test keeps its own pointer to the object the handlers use, so filling the catalog after
  // SetUp changes what the next message is allowed to do.
  std::shared_ptr<testing::DeclaredCatalog> catalog = std::make_shared<testing::DeclaredCatalog>();
  std::shared_ptr<domain::VariableStore> variables = std::make_shared<domain::VariableStore>();
  std::shared_ptr<testing::RecordingConnections> connections = std::make_shared<testing::RecordingConnections>();
  std::optional<PluginHandling> handlers;
};

// The one contract violation logged, as "<code> <endpoint>", with the identity's fields checked.
std::vector<std::string> violations(const support::log::ScopedCapture& logs, const state::ConnectionId& id) {
  // Collects all matches instead of stopping at the first, so comparing with a list of one also
  // fails when the same violation is logged twice. A missing field turns into an empty string and
  // shows up in that comparison.
  std::vector<std::string> out;
  for (const auto& event : logs.find("Plugin manifest contract violation", "contract")) {
    EXPECT_EQ(event.field("plugin_id"), "clock");
    EXPECT_EQ(event.field("role"), "Plugin");
    EXPECT_EQ(event.field("connection_id"), id.to_string());
    out.push_back(event.field("violation_code").value_or("") + " " + event.field("endpoint").value_or(""));
  }
  return out;
}

TEST_F(PluginHandlingDb, SendToEditorReachesEveryEditorPageOfThePluginAndNoOtherPeer) {
  // The payload goes in with "b" before "a" and is expected back with "a" first: members are
  // written in key order, not in the order the plugin sent them.
  EXPECT_TRUE(handle({msg::PluginInboundEvent::SendToEditor{parse(R"({"b":[1],"a":"x"})")}}));
  const std::vector<std::string> expected{R"({"type":"event","event":{"event":"sendToEditor","payload":{"a":"x","b":[1]}}})"};
  EXPECT_EQ(sent(editor_a), expected);
  EXPECT_EQ(sent(editor_b), expected);
  EXPECT_TRUE(sent(other_editor).empty());
  EXPECT_TRUE(sent(clock).empty());

  // With no editor page open it succeeds silently.
  registry->evict(editor_a.id);
  registry->evict(editor_b.id);
  support::log::ScopedCapture logs;
  EXPECT_TRUE(handle({msg::PluginInboundEvent::SendToEditor{1}}));
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(PluginHandlingDb, SetVariableStoresOnlyDeclaredPushedSources) {
  catalog->push_sources = {{"clock", "volume"}};
  catalog->query_sources = {{"clock", "hour"}};
  support::log::ScopedCapture logs;

  struct Case {
    const char* key;
    const char* payload;
    std::optional<const char*> stored;  // under (clock, volume) afterwards
    bool refused;
  };
  // The rows build on one another, as the store is not reset between them. The third leaves null
  // under (clock, volume), and both refused rows expect that null to be still there, which shows
  // that a refusal changes nothing.
  const std::vector<Case> cases{
      {"volume", "42", "42", false},
      {"volume", R"({"l":1})", R"({"l":1})", false},  // replaces
      {"volume", "null", "null", false},
      {"hour", "7", "null", true},     // a query source is not pushed
      {"Volume", "8", "null", true},   // keys match exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.payload);
    // Without this a violation from an earlier row would be counted again in the next one.
    logs.sink().clear();
    EXPECT_TRUE(handle({msg::PluginInboundEvent::SetVariable{c.key, parse(c.payload)}}));
    EXPECT_EQ(variables->get("clock", "volume"), domain::JsonValue::parse(*c.stored));
    EXPECT_EQ(violations(logs, clock.id),
              c.refused ? std::vector<std::string>{"UNDECLARED_VARIABLE_SOURCE setVariable"} : std::vector<std::string>{});
  }
  // The refused "hour" must not have been stored under its own key either; the loop looks at
  // "volume" alone.
  EXPECT_EQ(variables->get("clock", "hour"), std::nullopt);
  EXPECT_TRUE(sent(clock).empty());
}

TEST_F(PluginHandlingDb, SetConnectionsStoresAReadableSnapshotAndRefusesAnyOtherWhole) {
  support::log::ScopedCapture logs;
  EXPECT_TRUE(handle({msg::PluginInboundEvent::SetConnections{parse(
      R"([{"id":"a","title":"A","connected":true},{"id":"b","title":"B","connected":false},)"
      R"({"id":"a","title":"A2","connected":false}])")}}));
  // When an id comes twice the later entry wins and also takes the later place: a(A), b(B), a(A2)
  // becomes b(B), a(A2).
  const std::vector<domain::ConnectionEntry> kept{{"b", "B", false}, {"a", "A2", false}};
  EXPECT_EQ(connections->calls(), (std::vector<std::pair<std::string, std::vector<domain::ConnectionEntry>>>{
                                      {"clock", kept}}));
  EXPECT_TRUE(logs.events().empty());

  // Two of these are lists whose single entry has an empty title or an empty id; the other two, an
  // object and a string, are no lists at all. All four give the same violation code.
  for (const char* refused : {R"([{"id":"c","title":"","connected":true}])", R"({"id":"c"})", R"("list")",
                              R"([{"id":"","title":"C","connected":true}])"}) {
    SCOPED_TRACE(refused);
    logs.sink().clear();
    EXPECT_TRUE(handle({msg::PluginInboundEvent::SetConnections{parse(refused)}}));
    EXPECT_EQ(violations(logs, clock.id), std::vector<std::string>{"INVALID_CONNECTIONS_SNAPSHOT setConnections"});
  }
  // Still the one call from the accepted snapshot, so none of the refused ones reached the port,
  // not even as an empty list.
  EXPECT_EQ(connections->calls().size(), 1u);

  // An empty list is a snapshot too: it goes to the port, which removes the plugin's list.
  EXPECT_TRUE(handle({msg::PluginInboundEvent::SetConnections{parse("[]")}}));
  EXPECT_EQ(connections->get("clock"), std::vector<domain::ConnectionEntry>{});
  EXPECT_EQ(connections->calls().size(), 2u);
}

TEST_F(PluginHandlingDb, OnlyADeclaredEventFiresTheEventsSubscribedToIt) {
  // Event 5 subscribes to "tick" of "clock" from the start. The first emit is thus refused for
  // want of a declaration, not for want of a subscriber.
  seed(R"sql(
    INSERT INTO action_list (id) VALUES (1);
    INSERT INTO event (id, action_list_id, name) VALUES (5, 1, 'on tick');
    INSERT INTO event_source (event_id, "group", type) VALUES (5, 'clock', 'tick');
  )sql");
  support::log::ScopedCapture logs;
  // Searches the log anew at each call, so it follows the clearing between the two emits.
  const auto started = [&] { return logs.find("Event run failed, continuing with remaining events"); };

  EXPECT_TRUE(handle({msg::PluginInboundEvent::EmitEvent{"tick", parse(R"({"n":1})")}}));
  EXPECT_EQ(violations(logs, clock.id), std::vector<std::string>{"UNDECLARED_EVENT_SOURCE emitEvent"});
  EXPECT_TRUE(started().empty());

  catalog->events = {{"clock", "tick"}};
  logs.sink().clear();
  // The run fails to start, yet the plugin's message succeeds: a failing event is logged and not
  // handed back to the sender.
  EXPECT_TRUE(handle({msg::PluginInboundEvent::EmitEvent{"tick", parse(R"({"n":1})")}}));
  EXPECT_TRUE(violations(logs, clock.id).empty());
  // Has to be an ASSERT, since the next line indexes the first entry.
  ASSERT_EQ(started().size(), 1u);
  EXPECT_EQ(started()[0].field("event_id"), "5");
}

TEST_F(PluginHandlingDb, SettingsAreStoredPushedToThePluginAndAnsweredInTheAskersEnvelope) {
  // Nothing stored yet: the empty object.
  EXPECT_TRUE(pools.run(handlers->handle_plugin_settings_request("r-1", "clock", clock.id)));
  // An answer is a "response" carrying the asker's request id, here "r-1"; the push after a store,
  // checked below, is an "event" without one.
  EXPECT_EQ(sent(clock), std::vector<std::string>{
                             R"({"type":"response","requestId":"r-1","event":{"event":"getPluginSettings","payload":{}}})"});

  // The editor page stores; the plugin hears it, the editors do not.
  EXPECT_TRUE(pools.run(handlers->store_plugin_settings("clock", parse(R"({"rate":5})"))));
  EXPECT_EQ(sent(clock),
            std::vector<std::string>{R"({"type":"event","event":{"event":"setPluginSettings","payload":{"rate":5}}})"});
  EXPECT_TRUE(sent(editor_a).empty());
  // An editor page may ask for the plugin's settings too. The answer goes to the connection id
  // given, so the second page of the same plugin gets nothing.
  EXPECT_TRUE(pools.run(handlers->handle_plugin_settings_request("e-7", "clock", editor_a.id)));
  EXPECT_EQ(sent(editor_a), std::vector<std::string>{R"({"type":"response","requestId":"e-7","event":)"
                                                     R"({"event":"getPluginSettings","payload":{"rate":5}}})"});
  EXPECT_TRUE(sent(editor_b).empty());

  // The plugin stores its own settings and gets them back; a string is a document too.
  EXPECT_TRUE(handle({msg::PluginInboundEvent::SetPluginSettings{parse(R"("plain")")}}));
  EXPECT_EQ(sent(clock),
            std::vector<std::string>{R"({"type":"event","event":{"event":"setPluginSettings","payload":"plain"}})"});
}

TEST_F(PluginHandlingDb, SettingsOfAPluginThatIsNotConnectedAreKeptForLater) {
  // The one peer of "other" is an editor page, so there is no plugin connection to push to. The
  // store succeeds all the same, and the later request reads the value back.
  EXPECT_TRUE(pools.run(handlers->store_plugin_settings("other", parse("[1,2]"))));
  EXPECT_TRUE(pools.run(handlers->handle_plugin_settings_request("r", "other", other_editor.id)));
  EXPECT_EQ(sent(other_editor), std::vector<std::string>{R"({"type":"response","requestId":"r","event":)"
                                                         R"({"event":"getPluginSettings","payload":[1,2]}})"});
  // An asker that has gone gets nothing, and that is no failure.
  registry->evict(other_editor.id);
  EXPECT_TRUE(pools.run(handlers->handle_plugin_settings_request("r", "other", other_editor.id)));
  EXPECT_TRUE(sent(other_editor).empty());
}

TEST_F(PluginHandlingDb, UnreadableStoredSettingsFailTheRequestAndAnswerNothing) {
  // Written by SQL because store_plugin_settings takes a parsed value and so could not put this
  // text there.
  seed("INSERT INTO plugin (name, settings) VALUES ('clock', '{not json');");
  const HandlerResult asked = pools.run(handlers->handle_plugin_settings_request("r-1", "clock", clock.id));
  ASSERT_FALSE(asked);
  // Checks just the prefix that marks the kind of error; the rest of the text is left open.
  EXPECT_TRUE(asked.error().to_string().starts_with("Infrastructure error: ")) << asked.error().to_string();
  EXPECT_TRUE(sent(clock).empty());
}

}  // namespace
}  // namespace korvel::server::handlers
