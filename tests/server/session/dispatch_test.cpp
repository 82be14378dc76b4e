// What one text frame leads to, by the connection's role, identity and bindings, over the real
// registry, grant store, broker and client services.

#include "server/session/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/session/live_deck.hpp"
#include "support/json/write.hpp"
#include "support/log/capture.hpp"

namespace korvel::server::session {
namespace {

namespace msg = messages;
using testing::LiveDeck;
using Lines = std::vector<std::string>;

// These three build complete outcomes, so a test compares with one == both the alternative and
// what it carries, for failed() the exact text.
DispatchOutcome proceed() { return {DispatchOutcome::Continue{}}; }
DispatchOutcome closed() { return {DispatchOutcome::Close{}}; }
DispatchOutcome failed(std::string text) { return {DispatchOutcome::Error{std::move(text)}}; }

// The text of an Error outcome; what else it was, otherwise.
std::string error_of(const DispatchOutcome& outcome) {
  // The index is the alternative's position in the variant; it ends up in the failure message and
  // tells which outcome came instead.
  if (const auto* error = std::get_if<DispatchOutcome::Error>(&outcome.value)) return error->message;
  return "not an error, alternative " + std::to_string(outcome.value.index());
}

// The expected text is taken from the reader itself, so the cases do not repeat its wording. Pass
// only text that the reader refuses, because error() is taken without asking whether there is one.
std::string reader_error(std::string_view text) { return msg::WsClientMessage::from_json(text).error().to_string(); }

// The id exists from construction, but the outbox stays empty until register_as fills it. A
// Registered that was not passed there is a connection the registry has not heard of.
struct Registered {
  state::ConnectionId id = state::ConnectionId::generate();
  std::optional<state::ConnectionOutbox> outbox;
};

// The channels are split: the receiving outbox stays with the test, which can read what is sent to
// the connection, while the outbound and close ends go to the registry. editor_of names the plugin
// an editor is filed under and stays empty for other roles.
void register_as(std::shared_ptr<state::Broadcaster> registry, Registered& r, state::Role role,
                 std::optional<std::string> editor_of = std::nullopt) {
  state::ConnectionChannels channels = state::make_connection_channels(r.id);
  r.outbox.emplace(std::move(channels.outbox));
  // The write view is released at the closing brace. Each helper takes its own, so calls made one
  // after another do not hold two at a time.
  state::Broadcaster::WriteView view = registry->write();
  view.register_connection(state::ConnectionRegistration{r.id, role, channels.outbound, channels.close, editor_of});
}

// Binding the uuid is what makes a device count as registered; register_as alone leaves it a
// stranger whose input is ignored.
void bind_client(std::shared_ptr<state::Broadcaster> registry, state::ConnectionId id, std::string uuid) {
  state::Broadcaster::WriteView view = registry->write();
  view.bind_client(uuid, id);
}

// The binding is always to "clock"; the generation has to agree with the one in the plugin's
// identity and in the grant attached for it, which is 7 throughout.
void claim(std::shared_ptr<state::Broadcaster> registry, state::ConnectionId id, std::uint64_t generation) {
  state::Broadcaster::WriteView view = registry->write();
  view.claim_plugin(id, state::PluginBinding{"clock", generation});
}

// Suspends until the outbox has an item, so call it when a frame is due. The outbox is taken by
// reference and must outlive the run.
boost::asio::awaitable<std::string> next_text(state::ConnectionOutbox& outbox) {
  state::WriterItem item = co_await outbox.next();
  co_return item.text;
}

// The deck's registry holding: a registered client, an unregistered one, the plugin's live connection
// and a displaced one, an editor filed under the plugin and one filed under another plugin.
struct Connections {
  // The order matters for the plugin: it is registered, claims "clock" with generation 7 and is
  // then attached in the grant store with the same numbers. The parameter hides the member of the
  // same name, but both are the same deck.
  explicit Connections(LiveDeck& deck) : deck(deck) {
    auto registry = deck.state->registry;
    auto& rt = *deck.runtime;
    register_as(registry, client, state::Role::Client);
    bind_client(registry, client.id, "known-uuid");
    register_as(registry, stranger, state::Role::Client);
    register_as(registry, plugin, state::Role::Plugin);
    claim(registry, plugin.id, 7);
    (void)rt.run(deck.state->auth->attach_plugin_connection("clock", plugin.id, 7));
    // This connection has the plugin role but makes no claim. The identity it is given in the
    // cases looks valid, so its frames are ignored because of the missing binding.
    register_as(registry, displaced, state::Role::Plugin);
    // These two differ only in the plugin they are filed under, while both present an identity for
    // "clock". That separates what the registry says from what the identity says.
    register_as(registry, editor, state::Role::Editor, "clock");
    register_as(registry, elsewhere, state::Role::Editor, "other");
  }

  // Identity and connection are passed separately so that a case can pair them wrongly, such as a
  // plugin connection with an editor's identity.
  ConnectionContext context(const Registered& r, AuthenticatedIdentity identity) const {
    return ConnectionContext{r.id, std::move(identity), deck.state, "127.0.0.1"};
  }
  // Carries the id of the connection passed in, so that even the displaced connection gets an
  // identity that is its own.
  handlers::AuthenticatedPlugin plugin_identity(const Registered& r) const {
    return handlers::AuthenticatedPlugin{"clock", r.id, 7, 1, state::Role::Plugin, std::nullopt};
  }
  static handlers::AuthenticatedEditor editor_identity() {
    return handlers::AuthenticatedEditor{"clock", "session", std::string(64, 'a'), 1, std::nullopt};
  }

  // Only a reference: the deck has to be declared before this object and live longer.
  LiveDeck& deck;
  // `unknown` has an id like the others but is left out of the constructor, which is the whole
  // point of it.
  Registered client, stranger, plugin, displaced, editor, elsewhere, unknown;
};

// The table is built before any deck exists, so a row names its connection by a pointer to member,
// which is resolved against the Connections made for that row.
struct DispatchCase {
  const char* name;
  Registered Connections::*connection;
  int identity;  // 0 none, 1 the connection's plugin identity, 2 an editor identity
  std::string text;
  DispatchOutcome outcome;
  Lines journal;      // what the fakes saw
  Lines violations;   // violation codes logged under "security"
};

TEST(DispatchMessage, EachRoleReadsItsOwnProtocolAndActsOnlyAsItsBindingsAllow) {
  // A complete goBack frame followed by " x". Were the reader to stop after the object, the frame
  // would be accepted; the whole text must be refused.
  const std::string unreadable = R"({"type":"event","event":{"event":"goBack"}} x)";
  const std::vector<DispatchCase> cases = {
      {"a connection the registry does not know", &Connections::unknown, 0, testing::press_frame(10), proceed(), {}, {}},
      {"a device's unreadable frame", &Connections::client, 0, "{", failed(reader_error("{")), {}, {}},
      {"trailing text after the frame", &Connections::client, 0, unreadable, failed(reader_error(unreadable)), {}, {}},
      {"input from a device not registered", &Connections::stranger, 0, testing::press_frame(10), proceed(), {}, {}},
      {"moving another client", &Connections::client, 0,
       testing::event_frame("setBoardId", R"({"clientUuid":"someone","profileId":1,"boardId":2})"), proceed(), {}, {}},
      {"a plugin role without a plugin identity", &Connections::plugin, 2, "{}", closed(), {}, {}},
      {"an editor role without an editor identity", &Connections::editor, 1, "{}", closed(), {}, {}},
      {"a displaced plugin connection", &Connections::displaced, 1, "not even json", proceed(), {}, {}},
      {"a plugin's unreadable frame", &Connections::plugin, 1, "{", closed(), {}, {"MALFORMED_PLUGIN_MESSAGE"}},
      {"a plugin's event", &Connections::plugin, 1,
       R"({"type":"event","event":{"event":"setVariable","key":"k","payload":1}})", proceed(), {"event clock"}, {}},
      {"a plugin's settings request", &Connections::plugin, 1,
       R"({"type":"request","requestId":"r-1","event":{"event":"getPluginSettings"}})", proceed(),
       {"settings request clock r-1"}, {}},
      {"a reply nobody waits for", &Connections::plugin, 1,
       R"({"type":"response","requestId":"nobody","event":{"event":"trigger","produces":{}}})", proceed(), {}, {}},
      {"a reply to another plugin's request", &Connections::plugin, 1,
       R"({"type":"response","requestId":"foreign","event":{"event":"trigger","produces":{}}})", closed(), {},
       {"FOREIGN_PLUGIN_REQUEST"}},
      {"a reply of the wrong kind", &Connections::plugin, 1,
       R"({"type":"response","requestId":"options","event":{"event":"trigger","produces":{}}})", proceed(), {}, {}},
      {"an editor filed under another plugin", &Connections::elsewhere, 2, "{", proceed(), {}, {}},
      {"an editor's unreadable frame", &Connections::editor, 2, "{", closed(), {}, {"MALFORMED_EDITOR_MESSAGE"}},
      {"an editor's settings", &Connections::editor, 2,
       R"({"type":"event","event":{"event":"setPluginSettings","payload":{"a":1}}})", proceed(),
       {"store settings clock"}, {}},
      {"an editor's settings request", &Connections::editor, 2,
       R"({"type":"request","requestId":"r-2","event":{"event":"getPluginSettings"}})", proceed(),
       {"settings request clock r-2"}, {}},
  };
  // Each row gets its own deck and connections, so bindings, journal and pending requests start
  // the same each time.
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDeck deck;
    Connections connections(deck);
    // Two requests wait in the broker as bait. "foreign" belongs to the plugin "other"; "options"
    // belongs to the live "clock" connection but expects resolve_options, so a trigger reply does
    // not fit it. The receiving ends are kept in scope for as long as the row runs.
    auto [foreign, foreign_reply] = support::async::make_oneshot<msg::JsonValue>();
    auto [options, options_reply] = support::async::make_oneshot<msg::JsonValue>();
    deck.state->broker->insert("foreign", state::PendingPluginRequest{"other", connections.displaced.id, 1, std::move(foreign),
                                                               msg::HostRequestKind::trigger});
    deck.state->broker->insert("options", state::PendingPluginRequest{"clock", connections.plugin.id, 7, std::move(options),
                                                               msg::HostRequestKind::resolve_options});
    const Registered& from = connections.*c.connection;
    AuthenticatedIdentity identity;
    // Identity 0 leaves the default-constructed value, which is what the device rows use.
    if (c.identity == 1) identity = connections.plugin_identity(from);
    if (c.identity == 2) identity = Connections::editor_identity();

    // The capture begins after the set-up, so the violations found come from this one dispatch.
    support::log::ScopedCapture capture;
    DispatchOutcome outcome = deck.runtime->run(dispatch_message(connections.context(from, identity), c.text));
    EXPECT_EQ(outcome, c.outcome);
    Lines seen;
    // Connection ids are generated anew, so each journal line is cut at " " plus the sender's id:
    // "event clock <id>..." becomes "event clock". Where the id does not occur, find returns npos
    // and the line stays whole.
    for (std::string line : deck.journal->all()) seen.push_back(line.substr(0, line.find(" " + from.id.to_string())));
    EXPECT_EQ(seen, c.journal);
    Lines violations;
    // A violation must also name the connection and the plugin it came from. The code is read
    // without a check, so an event logged without that field is not expected here.
    for (const auto& event : capture.find("WebSocket policy violation", "security")) {
      violations.push_back(*event.field("violation_code"));
      EXPECT_EQ(event.field("connection_id"), from.id.to_string());
      EXPECT_EQ(event.field("plugin_id"), "clock");
    }
    EXPECT_EQ(violations, c.violations);
    // Requests that were not answered keep waiting for their own deadline.
    EXPECT_EQ(deck.state->broker->pending_count(), 2u);
    // No run was started, and nobody moved.
    for (const domain::UsageEvent& event : deck.usage->events()) EXPECT_NE(event.kind, domain::UsageEventKind::Press);
    EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 1));
  }
}

// The counterpart of the table above: here each sender has the right bindings, and the test
// follows what the frame brings about.
TEST(DispatchMessage, ARegisteredDeviceMovesItselfAndAMatchingReplyReachesItsRequester) {
  LiveDeck deck;
  Connections connections(deck);
  const ConnectionContext device = connections.context(connections.client, {});
  auto& rt = *deck.runtime;

  EXPECT_EQ(rt.run(dispatch_message(
                device, testing::event_frame("setBoardId", R"({"clientUuid":"known-uuid","profileId":1,"boardId":2})"))),
            proceed());
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 2));
  EXPECT_EQ(rt.run(dispatch_message(device, R"({"type":"event","event":{"event":"goBack"}})")), proceed());
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 1));
  // A board of the other profile takes the device there.
  EXPECT_EQ(rt.run(dispatch_message(
                device, testing::event_frame("setBoardId", R"({"clientUuid":"known-uuid","profileId":1,"boardId":3})"))),
            proceed());
  // The frame said profile 1, yet the row holds profile 2: the board's own profile decides.
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(2, 3));

  // Plugin, connection, generation and kind all agree with the reply sent below. In the table, the
  // requests that differed in one or more of these were left waiting.
  auto [reply, requester] = support::async::make_oneshot<msg::JsonValue>();
  deck.state->broker->insert("q-1", state::PendingPluginRequest{"clock", connections.plugin.id, 7, std::move(reply),
                                                         msg::HostRequestKind::resolve_source});
  const ConnectionContext plugin =
      connections.context(connections.plugin, connections.plugin_identity(connections.plugin));
  EXPECT_EQ(rt.run(dispatch_message(plugin, R"({"type":"response","requestId":"q-1","event":{"event":"resolveSource","value":42}})")),
            proceed());
  // Only the reply's "value" member is handed over, not the frame around it, hence the plain 42.
  // The request then leaves the broker, as the count of 0 shows.
  std::optional<msg::JsonValue> delivered = rt.run(requester.receive());
  ASSERT_TRUE(delivered);
  EXPECT_EQ(support::json::to_text(*delivered), "42");
  EXPECT_EQ(deck.state->broker->pending_count(), 0u);

  // What an editor sends its plugin goes to the plugin's live connection unchanged.
  const ConnectionContext editor = connections.context(connections.editor, Connections::editor_identity());
  EXPECT_EQ(rt.run(dispatch_message(editor, R"({"type":"event","event":{"event":"sendToPlugin","payload":{"b":[1]}}})")),
            proceed());
  // Nothing was queued for the plugin before, so the first item in its outbox is the editor's
  // frame.
  EXPECT_EQ(rt.run(next_text(*connections.plugin.outbox)),
            R"({"type":"event","event":{"event":"sendToPlugin","payload":{"b":[1]}}})");
}

// Item 10's single trigger is changed to the kind under test, so the item steps only if the frame
// is mapped to that kind. A release frame that started press triggers would leave it at 100.
TEST(DispatchMessage, EachInputFrameStartsTheItemsTriggerOfItsOwnKindAndOnlyAPressIsCounted) {
  struct Case {
    const char* frame;
    const char* trigger;  // the one trigger item 10 has
  };
  for (const Case& c : {Case{"press", "press"}, Case{"release", "release"}, Case{"hold", "hold"},
                        Case{"repeat", "repeat"}}) {
    SCOPED_TRACE(c.frame);
    LiveDeck deck;
    deck.seed(std::string("UPDATE trigger SET type = '") + c.trigger + "' WHERE item_id = 10;");
    Connections connections(deck);
    const ConnectionContext device = connections.context(connections.client, {});
    EXPECT_EQ(deck.runtime->run(dispatch_message(device, testing::event_frame(c.frame, "10"))), proceed());
    // The dispatch returns before the run it started has necessarily finished, so the new state is
    // waited for.
    EXPECT_TRUE(LiveDeck::eventually([&] { return deck.stored_state(10) == 101; }));
    std::size_t presses = 0;
    for (const domain::UsageEvent& event : deck.usage->events()) presses += event.kind == domain::UsageEventKind::Press;
    // The comparison goes through string_view because == on two const char pointers would compare
    // addresses and not text.
    EXPECT_EQ(presses, std::string_view(c.frame) == "press" ? 1u : 0u);
  }
}

TEST(DispatchMessage, ANavigationGoingNowhereIsNoFailureAndOneTheClientServiceRefusesIsTheErrorWithItsText) {
  LiveDeck deck;
  Connections connections(deck);
  const ConnectionContext device = connections.context(connections.client, {});
  auto& rt = *deck.runtime;
  const std::string to_nowhere =
      testing::event_frame("setBoardId", R"({"clientUuid":"known-uuid","profileId":1,"boardId":99})");
  // A board that does not exist, and nothing to go back to: the device stays where it is.
  EXPECT_EQ(rt.run(dispatch_message(device, to_nowhere)), proceed());
  // The refused move to board 99 must leave no trace in the history either; otherwise there would
  // be something to go back to.
  EXPECT_EQ(rt.run(dispatch_message(device, R"({"type":"event","event":{"event":"goBack"}})")), proceed());
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 1));

  // The device's own move carries the service's text as it is; going back goes through the
  // connection's navigator, which wraps it once more.
  deck.seed("DROP TABLE client;");
  // With the table gone the client service itself fails, unlike the missing board above. The drop
  // comes last because the client's row cannot be read after it.
  EXPECT_EQ(error_of(rt.run(dispatch_message(
                device, testing::event_frame("setBoardId", R"({"clientUuid":"known-uuid","profileId":1,"boardId":2})")))),
            "Infrastructure error: no such table: client");
  EXPECT_EQ(error_of(rt.run(dispatch_message(device, R"({"type":"event","event":{"event":"goBack"}})"))),
            "Infrastructure error: Infrastructure error: no such table: client");
}

// The limit is tested at its edge: ten new clients pass, the eleventh is refused at 59,999 ms, and
// at 60,000 ms the next is let in again.
TEST(DispatchMessage, OneAddressMakesAtMostTenNewClientsAMinuteAndIsRefusedBeyond) {
  LiveDeck deck;
  Connections connections(deck);
  auto clock = std::make_shared<testing::ManualClock>();
  // A copy, so that the new limit and its clock apply to this device's context and the deck's own
  // state keeps what it had.
  auto state = std::make_shared<ServerState>(*deck.state);
  state->clients.new_clients = std::make_shared<handlers::NewClientLimit>(clock);
  const ConnectionContext device{connections.stranger.id, {}, state, "192.168.1.20"};
  const std::size_t before = deck.client_count();
  auto& rt = *deck.runtime;

  // One connection is enough, since it is the address that is limited; each frame carries no uuid
  // and so makes another record.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rt.run(dispatch_message(device, testing::register_frame("Flood"))), proceed()) << i;
  }
  EXPECT_EQ(deck.client_count(), before + 10);

  support::log::ScopedCapture capture;
  clock->now = 59'999;
  EXPECT_EQ(rt.run(dispatch_message(device, testing::register_frame("Flood"))),
            DispatchOutcome{DispatchOutcome::Rejection{msg::RejectionReason::blocked}});
  // The refusal comes before anything is stored: the count is the same as after the tenth.
  EXPECT_EQ(deck.client_count(), before + 10);
  auto refused = capture.find("Too many new clients from one address, registration refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("peer"), "192.168.1.20");

  // A known device is attached whatever the count, and a minute on the places are free again.
  EXPECT_EQ(rt.run(dispatch_message(device, testing::register_frame("Known", "known-uuid"))), proceed());
  clock->now = 60'000;
  EXPECT_EQ(rt.run(dispatch_message(device, testing::register_frame("Later"))), proceed());
  // Eleven new rows are the first ten and "Later". The refused registration stored nothing, and
  // the known device already had its row.
  EXPECT_EQ(deck.client_count(), before + 11);
}

TEST(DispatchMessage, AHandlersFailureIsTheErrorOutcome) {
  LiveDeck deck;
  Connections connections(deck);
  // The same settings request is answered with proceed() in the table, so the error here comes
  // from this planted failure. Its text arrives with the "Infrastructure error: " prefix in front.
  deck.plugin_handlers->failure = domain::DomainError::infrastructure(std::string("settings unreadable"));
  const ConnectionContext plugin =
      connections.context(connections.plugin, connections.plugin_identity(connections.plugin));
  EXPECT_EQ(deck.runtime->run(dispatch_message(
                plugin, R"({"type":"request","requestId":"r","event":{"event":"getPluginSettings"}})")),
            failed("Infrastructure error: settings unreadable"));
}

}  // namespace
}  // namespace korvel::server::session
