/*
 * Drives a Broadcaster through connection channels: connections are registered, bound to client
 * uuids, plugins or editors, sent events, and removed once their writer has ended. Each registry
 * test is a coroutine that creates its own registry and is run to completion by run_async. Conn
 * plays the connection's task, so what the registry sends is read back from its outbox, mostly
 * with take_queued. Clean-up runs apart from the send that triggers it, so tests poll with
 * until_clients or until_gone before checking what is left. The encoding tests at the end call the
 * encoding helpers directly, without a registry.
 */
#include "server/state/broadcaster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "server/state/client_presence.hpp"
#include "server/state/encoding.hpp"
#include "support/async/timeout.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::state {
namespace {

namespace msg = messages;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// One connection as its task would hold it; dropping `channels.outbox` is the end of its writer.
struct Conn {
  ConnectionId id = ConnectionId::generate();
  // Built from id, which therefore has to stay declared above it: members are initialised in
  // declaration order.
  ConnectionChannels channels = make_connection_channels(id);

  // Moves the outbox into a local that dies at the closing brace, so the reading end is gone while
  // the Conn and the handles it registered live on. Do not call take_queued on this Conn
  // afterwards.
  void end_writer() { ConnectionOutbox gone = std::move(channels.outbox); }
};

// The id is what tells sends apart in the expectations, so a test that sends twice uses a
// different number for each, such as 4 and 5.
msg::ClientOutboundEvent profile_changed(std::int32_t id) {
  return msg::ClientOutboundEvent{msg::ClientOutboundEvent::ProfileChanged{id}};
}

// The expected text comes from the encoder itself, so comparisons check routing and not the JSON
// layout. The result is dereferenced unchecked, which requires an event that encodes.
std::string profile_changed_text(std::int32_t id) { return *encode_client_event(profile_changed(id)); }

msg::PluginOutboundEvent authenticated() { return msg::PluginOutboundEvent{msg::PluginOutboundEvent::Authenticated{}}; }

// The send reports nothing back here, so callers judge it by the queues and the log.
void to_client(Broadcaster& registry, std::string uuid, std::int32_t profile) {
  msg::ClientOutboundEvent event = profile_changed(profile);
  registry.send_to_client(std::move(uuid), std::move(event));
}

void to_plugin(Broadcaster& registry, std::string plugin_id) {
  msg::PluginOutboundEvent event = authenticated();
  registry.send_to_plugin(std::move(plugin_id), std::move(event));
}

// The registry is created with the executor the test itself runs on, so yielding in the polling
// helpers gives other work on that executor a turn.
boost::asio::awaitable<std::shared_ptr<Broadcaster>> make_registry() {
  auto executor = co_await boost::asio::this_coro::executor;
  co_return Broadcaster::create(executor);
}

// Hands the registry the sending side and the close handle, while the outbox stays with conn.
// editor_of names the plugin an editor works on and stays empty for the other roles. The view ends
// on return, before a caller opens its own.
void enter(Broadcaster& registry, Conn& conn, Role role, std::optional<std::string> editor_of = std::nullopt,
           std::string address = {}) {
  Broadcaster::WriteView view = registry.write();
  view.register_connection(ConnectionRegistration{conn.id, role, conn.channels.outbound, conn.channels.close,
                                                  std::move(editor_of), std::move(address)});
}

// Registration has to come first, because bind_client refuses an id that is not registered. A
// client entered through enter alone has no uuid yet and is not listed as a connected device.
void enter_client(Broadcaster& registry, Conn& conn, std::string uuid, std::string address = {}) {
  enter(registry, conn, Role::Client, std::nullopt, std::move(address));
  Broadcaster::WriteView view = registry.write();
  EXPECT_TRUE(view.bind_client(uuid, conn.id));
}

// The texts waiting on a connection's queue, taken off it.
boost::asio::awaitable<std::vector<std::string>> take_queued(ConnectionOutbox& outbox) {
  std::vector<std::string> texts;
  for (;;) {
    // An empty queue is recognised by time: when nothing arrives within 20 ms the optional comes
    // back empty and the loop ends. An item that is already waiting is returned without using up
    // that time.
    std::optional<WriterItem> item =
        co_await support::async::with_timeout(outbox.next(), std::chrono::milliseconds(20));
    // A close signal ends the draining as well, and it has been taken off the queue by then, so a
    // test that wants to see the signal reads the outbox itself.
    if (!item || item->kind != WriterItem::Kind::text) co_return texts;
    texts.push_back(std::move(item->text));
  }
}

// Waits until the clean-up tasks have left exactly `count` connected clients.
boost::asio::awaitable<void> until_clients(Broadcaster& registry, std::size_t count) {
  // The bound turns a clean-up that does not happen into a test failure instead of an endless
  // loop. The count is checked before the first yield, so a registry that already matches returns
  // without suspending.
  for (int i = 0; i < 1000; ++i) {
    std::set<std::string> uuids = registry.client_uuids();
    if (uuids.size() == count) co_return;
    co_await test_support::yield_now();
  }
  ADD_FAILURE() << "clean-up did not finish";
}

// Waits until the clean-up tasks have removed the connection.
boost::asio::awaitable<void> until_gone(Broadcaster& registry, ConnectionId id) {
  for (int i = 0; i < 1000; ++i) {
    // Kept outside the inner block so that the view is destroyed before the coroutine yields; the
    // clean-up needs the registry to itself for a moment to remove the connection.
    bool registered = false;
    {
      Broadcaster::ReadView view = registry.read();
      registered = view.is_registered(id);
    }
    if (!registered) co_return;
    co_await test_support::yield_now();
  }
  ADD_FAILURE() << "clean-up did not finish";
}

boost::asio::awaitable<void> sends_to_one_device(support::log::ScopedCapture& capture) {
  auto registry = co_await make_registry();
  Conn phone, tablet;
  enter_client(*registry, phone, "phone-uuid");
  enter_client(*registry, tablet, "tablet-uuid");
  // Drops whatever the set-up logged, so the emptiness check at the end speaks for the two sends
  // alone.
  capture.sink().clear();

  to_client(*registry, "phone-uuid", 4);
  to_client(*registry, "nobody", 5);

  // Both queues are drained after both sends, so event 5 would show up if it had gone to either
  // device by mistake.
  std::vector<std::string> to_phone = co_await take_queued(phone.channels.outbox);
  std::vector<std::string> to_tablet = co_await take_queued(tablet.channels.outbox);
  EXPECT_THAT(to_phone, ElementsAre(profile_changed_text(4)));
  EXPECT_THAT(to_tablet, IsEmpty());
  // An unknown uuid: nothing encoded, nothing logged, no clean-up.
  EXPECT_THAT(capture.events(), IsEmpty());
}

// The capture lives in the test body because the coroutine holds it by reference until run_async
// returns.
TEST(BroadcasterTest, SendsToTheDeviceBoundToAUuidAndToNoOtherOne) {
  support::log::ScopedCapture capture;
  test_support::run_async(sends_to_one_device(capture));
}

boost::asio::awaitable<void> broadcast_with_dead_devices(support::log::ScopedCapture& capture) {
  auto registry = co_await make_registry();
  std::vector<Conn> devices(5);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    enter_client(*registry, devices[i], "device-" + std::to_string(i));
  }
  // Both devices stay registered and bound after this; it is the broadcast that finds their
  // writers gone. Of five devices, 0, 2 and 4 remain, hence the wait for three.
  devices[1].end_writer();
  devices[3].end_writer();

  msg::ClientOutboundEvent event = profile_changed(9);
  registry->broadcast_to_clients(std::move(event));
  // The clean-up is a task of its own, so checking the uuids right after the broadcast could still
  // see all five.
  co_await until_clients(*registry, 3);

  const std::vector<std::size_t> live = {0, 2, 4};
  for (std::size_t i : live) {
    std::vector<std::string> texts = co_await take_queued(devices[i].channels.outbox);
    EXPECT_THAT(texts, ElementsAre(profile_changed_text(9)));
  }
  std::set<std::string> uuids = registry->client_uuids();
  EXPECT_THAT(uuids, UnorderedElementsAre("device-0", "device-2", "device-4"));
  auto cleanups = capture.find("Spawning cleanup for 2 disconnected clients", "server::session::broadcaster");
  EXPECT_EQ(cleanups.size(), 1u);
  // The capture was not cleared after the set-up, so a total of one also shows that registering
  // and binding five devices logs nothing, and that the two dead ones share a single clean-up.
  EXPECT_EQ(capture.events().size(), 1u);

  // After the clean-up a dead device is an unknown one: no further clean-up.
  to_client(*registry, "device-1", 10);
  EXPECT_EQ(capture.events().size(), 1u);
}

TEST(BroadcasterTest, ABroadcastReachesTheLiveDevicesAndCollectsTheDeadOnesInOneCleanup) {
  support::log::ScopedCapture capture;
  test_support::run_async(broadcast_with_dead_devices(capture));
}

boost::asio::awaitable<void> evicted_end_learns_bindings() {
  auto registry = co_await make_registry();
  Conn device;
  enter_client(*registry, device, "phone-uuid");
  {
    Broadcaster::WriteView view = registry->write();
    EXPECT_TRUE(view.press(device.id, 7));
    EXPECT_TRUE(view.press(device.id, 3));
    // The second press of 7 is accepted but not stored twice: 7, 3, 7 comes back below as 3, 7, in
    // ascending order.
    EXPECT_TRUE(view.press(device.id, 7));
  }
  // The presses must be recorded before this point, since press refuses a connection that is no
  // longer registered.
  device.end_writer();
  to_client(*registry, "phone-uuid", 1);  // finds it dead
  co_await until_clients(*registry, 0);
  {
    Broadcaster::ReadView view = registry->read();
    EXPECT_FALSE(view.is_registered(device.id));
    EXPECT_FALSE(view.role(device.id));
  }

  // The connection's own end still learns what to undo, once.
  Unregistered own = registry->unregister(device.id);
  // The clean-up removed the connection but kept its uuid and presses for this call. The first
  // unregister takes them, which is why the second returns an empty Unregistered.
  EXPECT_EQ(own.client_uuid, "phone-uuid");
  EXPECT_THAT(own.held_presses, ElementsAre(3u, 7u));
  Unregistered again = registry->unregister(device.id);
  EXPECT_EQ(again, Unregistered{});
}

TEST(BroadcasterTest, AConnectionRemovedByTheCleanupStillLearnsAtItsEndWhatItWasBoundTo) {
  test_support::run_async(evicted_end_learns_bindings());
}

boost::asio::awaitable<void> presses_and_releases() {
  auto registry = co_await make_registry();
  Conn device, stranger;
  enter_client(*registry, device, "phone-uuid");
  // This view stays open to the end of the coroutine, which is possible because nothing below
  // suspends or goes through the registry itself.
  Broadcaster::WriteView view = registry->write();
  EXPECT_TRUE(view.press(device.id, 5));
  EXPECT_FALSE(view.press(stranger.id, 5));  // not registered
  EXPECT_EQ(view.release_press(device.id, 5), "phone-uuid");
  EXPECT_EQ(view.release_press(device.id, 6), "phone-uuid");  // never pressed: nothing changes
  // Press 5 was released and 6 was not held, so nothing is left to undo.
  EXPECT_EQ(view.unregister(device.id).held_presses, std::vector<std::uint32_t>{});
}

TEST(BroadcasterTest, PressesAreKeptPerRegisteredConnectionAndReleaseNamesTheBoundClient) {
  test_support::run_async(presses_and_releases());
}

boost::asio::awaitable<void> plugin_claims() {
  auto registry = co_await make_registry();
  Conn first, second;
  // Registering as a plugin does not say which plugin it is; that comes with claim_plugin below.
  enter(*registry, first, Role::Plugin);
  enter(*registry, second, Role::Plugin);
  {
    Broadcaster::WriteView view = registry->write();
    EXPECT_EQ(view.claim_plugin(first.id, PluginBinding{"clock", 1}), std::nullopt);
    // Registered but not claimed: the plugin's connection is still the first one.
    std::optional<PluginConnection> current = view.plugin("clock");
    EXPECT_TRUE(current && current->id == first.id && current->spawn_generation == 1);
    // A claim returns the connection it displaced: nothing for the first claim, first.id for this
    // one. The displaced connection loses its binding but stays registered until its own end.
    EXPECT_EQ(view.claim_plugin(second.id, PluginBinding{"clock", 2}), first.id);
    EXPECT_EQ(view.plugin_binding(first.id), std::nullopt);
    EXPECT_EQ(view.plugin_binding(second.id), (PluginBinding{"clock", 2}));
  }
  // The displaced connection's end leaves the plugin alone; the registered one's hands it back.
  Unregistered displaced = registry->unregister(first.id);
  Unregistered registered = registry->unregister(second.id);
  EXPECT_EQ(displaced.plugin, std::nullopt);
  EXPECT_EQ(registered.plugin, (PluginBinding{"clock", 2}));
  Broadcaster::ReadView view = registry->read();
  // Empty because second has ended too; the end of first alone did not report a plugin to give up.
  EXPECT_FALSE(view.plugin("clock"));
}

TEST(BroadcasterTest, APluginConnectionBecomesThePluginsOnlyWhenClaimedAndDisplacesTheOlderOne) {
  test_support::run_async(plugin_claims());
}

boost::asio::awaitable<void> plugin_sends(support::log::ScopedCapture& capture) {
  auto registry = co_await make_registry();
  Conn plugin;
  enter(*registry, plugin, Role::Plugin);
  {
    Broadcaster::WriteView view = registry->write();
    // Sends to a plugin go by the claimed name, so without this claim the event for clock would
    // have no connection to go to.
    view.claim_plugin(plugin.id, PluginBinding{"clock", 1});
  }
  to_plugin(*registry, "clock");
  to_plugin(*registry, "weather");
  std::vector<std::string> texts = co_await take_queued(plugin.channels.outbox);
  EXPECT_THAT(texts, ElementsAre(*encode_plugin_event(authenticated())));

  // The queue had to be read before this, since the outbox is gone afterwards.
  plugin.end_writer();
  capture.sink().clear();
  to_plugin(*registry, "clock");
  // Gives a clean-up task, had one been started, a turn to run before its absence is checked.
  co_await test_support::yield_now();
  // Dropped, and no clean-up: the plugin's own end removes it.
  EXPECT_THAT(capture.events(), IsEmpty());
  Broadcaster::ReadView view = registry->read();
  EXPECT_TRUE(view.is_registered(plugin.id));
}

TEST(BroadcasterTest, SendsToAPluginsRegisteredConnectionAndDropsTheRestSilently) {
  support::log::ScopedCapture capture;
  test_support::run_async(plugin_sends(capture));
}

boost::asio::awaitable<void> editor_fan_out(support::log::ScopedCapture& capture) {
  auto registry = co_await make_registry();
  Conn live, dead, other_plugin;
  // Editors are found by the plugin they were registered for and need no separate claim, unlike
  // plugin connections.
  enter(*registry, live, Role::Editor, "clock");
  enter(*registry, dead, Role::Editor, "clock");
  enter(*registry, other_plugin, Role::Editor, "weather");
  dead.end_writer();

  registry->send_to_editors("clock", "hello editors");
  // Polls by connection id because editors hold no client uuid, so until_clients could not see
  // this one leave.
  co_await until_gone(*registry, dead.id);
  std::vector<std::string> to_live = co_await take_queued(live.channels.outbox);
  std::vector<std::string> to_other = co_await take_queued(other_plugin.channels.outbox);
  EXPECT_THAT(to_live, ElementsAre("hello editors"));
  EXPECT_THAT(to_other, IsEmpty());
  EXPECT_EQ(capture.find("Spawning cleanup for 1 disconnected clients").size(), 1u);
  Broadcaster::ReadView view = registry->read();
  EXPECT_FALSE(view.is_registered(dead.id));
  EXPECT_EQ(view.editor_binding(live.id), "clock");
}

TEST(BroadcasterTest, EditorSendsReachEveryLiveEditorOfThePluginAndCollectTheDeadOnes) {
  support::log::ScopedCapture capture;
  test_support::run_async(editor_fan_out(capture));
}

boost::asio::awaitable<void> client_bindings() {
  auto registry = co_await make_registry();
  // gone is never registered; it stands for a connection that ended before its uuid could be
  // bound.
  Conn old_connection, new_connection, gone;
  enter_client(*registry, old_connection, "phone-uuid");
  enter(*registry, new_connection, Role::Client);
  Broadcaster::WriteView view = registry->write();
  // The same device on a newer connection takes its uuid over; the old connection is not told.
  EXPECT_TRUE(view.bind_client("phone-uuid", new_connection.id));
  EXPECT_EQ(view.client_of(old_connection.id), std::nullopt);
  // A connection serves one client: registering another uuid on it replaces the first.
  EXPECT_TRUE(view.bind_client("tablet-uuid", new_connection.id));
  EXPECT_EQ(view.client_of(new_connection.id), "tablet-uuid");
  // A connection that is gone is not bound, so it never shows as a connected device.
  EXPECT_FALSE(view.bind_client("ghost-uuid", gone.id));
  // phone-uuid is missing because new_connection gave it up when it took tablet-uuid, and
  // old_connection did not get it back.
  EXPECT_EQ(view.client_uuids(), (std::set<std::string>{"tablet-uuid"}));
}

TEST(BroadcasterTest, AClientUuidIsBoundToOneLiveConnectionAndAConnectionToOneUuid) {
  test_support::run_async(client_bindings());
}

// A uuid that moved to another connection leaves nothing of it behind on the first one: binding the
// first connection anew, or ending it, never takes the uuid from the connection that has it now.
boost::asio::awaitable<void> moved_binding() {
  auto registry = co_await make_registry();
  Conn first, second;
  enter_client(*registry, first, "phone-uuid");
  enter(*registry, second, Role::Client);
  {
    Broadcaster::WriteView view = registry->write();
    EXPECT_TRUE(view.bind_client("phone-uuid", second.id));
    // The order matters: first gets a new uuid after phone-uuid has moved on. Had it kept a trace
    // of the old binding, replacing it here would unbind phone-uuid from second.
    EXPECT_TRUE(view.bind_client("watch-uuid", first.id));
    EXPECT_EQ(view.client_of(second.id), "phone-uuid");
    EXPECT_EQ(view.client_of(first.id), "watch-uuid");
    // Binding a connection to the uuid it holds already changes nothing.
    EXPECT_TRUE(view.bind_client("watch-uuid", first.id));
    EXPECT_EQ(view.client_uuids(), (std::set<std::string>{"phone-uuid", "watch-uuid"}));
  }
  Unregistered first_end = registry->unregister(first.id);
  EXPECT_EQ(first_end.client_uuid, "watch-uuid");
  // Sending after the end of first checks the route itself, not just the lookup, and shows that
  // the uuid still leads to second.
  to_client(*registry, "phone-uuid", 7);
  std::vector<std::string> to_second = co_await take_queued(second.channels.outbox);
  EXPECT_THAT(to_second, ElementsAre(profile_changed_text(7)));
  // An evicted connection still learns its uuid at its end, and the uuid is free for a newcomer.
  registry->evict(second.id);
  std::set<std::string> left = registry->client_uuids();
  EXPECT_THAT(left, IsEmpty());
  Unregistered second_end = registry->unregister(second.id);
  EXPECT_EQ(second_end.client_uuid, "phone-uuid");
  Conn third;
  enter_client(*registry, third, "phone-uuid");
  Broadcaster::ReadView view = registry->read();
  EXPECT_EQ(view.client_of(third.id), "phone-uuid");
  EXPECT_EQ(view.client_of(second.id), std::nullopt);
}

TEST(BroadcasterTest, AUuidMovedToAnotherConnectionLeavesNoBindingBehindOnTheFirst) {
  test_support::run_async(moved_binding());
}

boost::asio::awaitable<void> presence_and_close_signals() {
  auto registry = co_await make_registry();
  Conn device, plugin;
  enter_client(*registry, device, "phone-uuid", "192.168.1.20");
  enter(*registry, plugin, Role::Plugin);
  RegistryClientPresence presence(registry);
  std::set<std::string> connected = co_await presence.connected_clients();
  EXPECT_THAT(connected, ElementsAre("phone-uuid"));
  // Each device with the address its connection comes from.
  std::map<std::string, std::string> addresses = registry->client_addresses();
  EXPECT_EQ(addresses, (std::map<std::string, std::string>{{"phone-uuid", "192.168.1.20"}}));

  // The result tells whether the signal reached a listening writer, which the end of this test
  // contrasts with an ended writer and an unknown id.
  const bool signalled = registry->signal_close(plugin.id, CloseSignal::SessionReplaced);
  EXPECT_TRUE(signalled);
  // Signals come out of the same outbox as texts. The wait is a full second because an item is
  // expected here, whereas take_queued waits briefly to find out that nothing more comes.
  std::optional<WriterItem> item =
      co_await support::async::with_timeout(plugin.channels.outbox.next(), std::chrono::seconds(1));
  EXPECT_TRUE(item && item->kind == WriterItem::Kind::signal && item->signal == CloseSignal::SessionReplaced);
  // Retiring an editor closes it and takes it out at once.
  Conn editor;
  enter(*registry, editor, Role::Editor, "clock");
  registry->retire(editor.id, CloseSignal::RevokedGrant);
  std::optional<WriterItem> revoked =
      co_await support::async::with_timeout(editor.channels.outbox.next(), std::chrono::seconds(1));
  EXPECT_TRUE(revoked && revoked->kind == WriterItem::Kind::signal && revoked->signal == CloseSignal::RevokedGrant);
  {
    Broadcaster::ReadView view = registry->read();
    EXPECT_FALSE(view.is_registered(editor.id));
    EXPECT_EQ(view.editor_binding(editor.id), std::nullopt);
  }

  // The plugin remains registered, so the refusal below comes from its missing writer, while the
  // fresh id is refused because nobody registered it.
  plugin.end_writer();
  const bool after_end = registry->signal_close(plugin.id, CloseSignal::SessionReplaced);
  const bool unknown = registry->signal_close(ConnectionId::generate(), CloseSignal::SessionReplaced);
  EXPECT_FALSE(after_end);
  EXPECT_FALSE(unknown);
}

TEST(BroadcasterTest, ReportsConnectedDevicesAndSignalsOrRetiresOnlyListeningConnections) {
  test_support::run_async(presence_and_close_signals());
}

TEST(OutboundEncodingTest, ASerializationFailureIsLoggedWithTheRoleLabelAndYieldsNothing) {
  support::log::ScopedCapture capture;
  EXPECT_EQ(encode_outbound(std::string("{}"), "client"), "{}");
  // The role label goes into the message itself, so the log search below finds it only under
  // editor.
  EXPECT_EQ(encode_outbound(std::unexpected(msg::WriteError{"number out of range"}), "editor"), std::nullopt);
  auto errors = capture.find("Failed to serialize editor message: number out of range", "server::session::broadcaster");
  // ASSERT stops the test before errors[0] is read from an empty list. It works in this plain body
  // but not in the coroutines, because it expands to a bare return.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, support::log::Level::error);
}

TEST(OutboundEncodingTest, SettingsAnswersAreWrittenInTheAskingRolesEnvelope) {
  support::json::Value settings = support::json::Value::Object{};
  const std::string expected =
      R"({"type":"response","requestId":"r-1","event":{"event":"getPluginSettings","payload":{}}})";
  // All three roles must give the same text; the role name is added so that a failure shows which
  // one differed.
  for (Role role : {Role::Client, Role::Plugin, Role::Editor}) {
    EXPECT_EQ(encode_settings_response(role, settings, "r-1"), expected) << role_name(role);
  }
}

TEST(OutboundEncodingTest, AClientEventForAnEndedConnectionIsLostWithoutALog) {
  support::log::ScopedCapture capture;
  Conn device;
  // The first send goes to a live writer and the second to an ended one, so the empty log covers
  // both cases.
  send_client_event(device.channels.outbound, msg::ClientOutboundEvent{msg::ClientOutboundEvent::ConnectionPending{}});
  device.end_writer();
  send_client_event(device.channels.outbound, msg::ClientOutboundEvent{msg::ClientOutboundEvent::ConnectionPending{}});
  EXPECT_THAT(capture.events(), IsEmpty());
}

}  // namespace
}  // namespace korvel::server::state
