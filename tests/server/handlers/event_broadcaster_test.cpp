#include "server/handlers/event_broadcaster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/this_coro.hpp>

#include "domain/entities/deck.hpp"
#include "domain/variable.hpp"
#include "server/session/live_deck.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::handlers {
namespace {

using boost::asio::awaitable;
using session::testing::Journal;
using session::testing::RecordingFrontend;
using test_support::run_async;
using Lines = std::vector<std::string>;

// The order of the members matters: default initializers run in order of declaration, and the
// channels are built from the id.
struct RegisteredDevice {
  state::ConnectionId id = state::ConnectionId::generate();
  state::ConnectionChannels channels = state::make_connection_channels(id);
};

// Registers the device and, given a uuid, binds it to that client under the same write view. The
// connection has to be registered before it is bound. Without a uuid the device is connected but
// stands for no client.
void enter(std::shared_ptr<state::Broadcaster> registry, RegisteredDevice& device, std::optional<std::string> uuid) {
  state::Broadcaster::WriteView view = registry->write();
  view.register_connection({device.id, state::Role::Client, device.channels.outbound, device.channels.close, std::nullopt});
  if (uuid) view.bind_client(*uuid, device.id);
}

// Every text queued for the device so far; the device leaves the registry.
awaitable<Lines> drain(std::shared_ptr<state::Broadcaster> registry, RegisteredDevice& device) {
  (void)registry->unregister(device.id);
  // The registry's senders went with unregister; these are the device's own. The queue ends only
  // when the last sender is gone, and without that end the loop below would wait forever once the
  // texts ran out.
  device.channels.outbound.reset();
  device.channels.close.reset();
  Lines out;
  for (;;) {
    state::WriterItem item = co_await device.channels.outbox.next();
    if (item.kind != state::WriterItem::Kind::text) co_return out;
    out.push_back(item.text);
  }
}

using Announce = std::function<awaitable<domain::Result<void>>(RegistryEventBroadcaster&)>;

struct BroadcastCase {
  const char* name;
  Announce announce;
  Lines phone;     // bound to "phone"
  Lines tablet;    // bound to "tablet"
  Lines frontend;  // what the front-end's broadcaster heard
};

// The case is held by reference across suspensions, which works because the caller's vector
// outlives the run.
awaitable<void> run_case(const BroadcastCase& c) {
  auto registry = state::Broadcaster::create(co_await boost::asio::this_coro::executor);
  auto journal = std::make_shared<Journal>();
  RegistryEventBroadcaster events(registry, std::make_shared<RecordingFrontend>(journal));
  RegisteredDevice phone, tablet, stranger;
  enter(registry, phone, "phone");
  enter(registry, tablet, "tablet");
  enter(registry, stranger, std::nullopt);

  const domain::Result<void> done = co_await c.announce(events);
  EXPECT_TRUE(done);
  EXPECT_EQ(co_await drain(registry, phone), c.phone);
  EXPECT_EQ(co_await drain(registry, tablet), c.tablet);
  // The stranger is registered as a client but bound to no uuid, so it must hear nothing, not even
  // what goes to both bound devices.
  EXPECT_EQ(co_await drain(registry, stranger), Lines{});
  EXPECT_EQ(journal->all(), c.frontend);
}

TEST(RegistryEventBroadcaster, SendsEachAnnouncementToTheDevicesItConcernsAndPassesItOnToTheFrontEnd) {
  // Id, board, row and column all differ, so a swap of two of them would show in the text. The
  // front-end's journal line names the item and its state: "item_state_changed 10 101".
  domain::Item item;
  item.id = 10;
  item.board_id = 1;
  item.row = 2;
  item.col = 3;
  domain::State state;
  state.id = 101;
  state.uuid = "s101";
  item.state = domain::StateSnapshot::from_state(state);
  domain::Variable variable;
  variable.uuid = "v-1";

  const std::string item_text =
      R"({"type":"event","event":{"event":"itemsState","payload":[{"id":10,"boardId":1,"row":2,"col":3,)"
      R"("state":{"id":101,"title":null,"icon":null,"color":null}}]}})";
  // An emptied place has no item left to name, so it goes out as item 0 with a state of nulls;
  // board 4, row 1 and column 2 tell the device which place to clear.
  const std::string deleted_text =
      R"({"type":"event","event":{"event":"itemsState","payload":[{"id":0,"boardId":4,"row":1,"col":2,)"
      R"("state":{"id":null,"title":null,"icon":null,"color":null}}]}})";
  const std::string profile_text = R"({"type":"event","event":{"event":"profileChanged","payload":3}})";
  const std::string current_text = R"({"type":"event","event":{"event":"currentStateChanged"}})";
  const std::string deleted_client_text = R"({"type":"event","event":{"event":"clientDeleted"}})";

  // Three kinds of reach: item and profile changes go to every bound device, news about one client
  // goes to the device bound to that uuid, and the client list and variables go to the front-end
  // alone. Announcing to a uuid that no device holds still succeeds and still reaches the
  // front-end.
  const std::vector<BroadcastCase> cases = {
      {"an item's new state", [&](auto& e) { return e.item_state_changed(item); }, {item_text}, {item_text},
       {"item_state_changed 10 101"}},
      {"an emptied place", [](auto& e) { return e.item_deleted(4, 1, 2); }, {deleted_text}, {deleted_text},
       {"item_deleted 4 1 2"}},
      {"a changed profile", [](auto& e) { return e.profile_changed(3); }, {profile_text}, {profile_text},
       {"profile_changed 3"}},
      {"one device's current state", [](auto& e) { return e.current_state_changed("tablet"); }, {}, {current_text},
       {"current_state_changed tablet"}},
      {"a deleted client", [](auto& e) { return e.client_deleted("phone"); }, {deleted_client_text}, {},
       {"client_deleted phone"}},
      {"a client nobody is connected as", [](auto& e) { return e.client_deleted("gone"); }, {}, {},
       {"client_deleted gone"}},
      {"the client list", [](auto& e) { return e.clients_changed(); }, {}, {}, {"clients_changed"}},
      {"a variable", [&](auto& e) { return e.variable_updated(variable); }, {}, {}, {"variable_updated v-1"}},
      {"a deleted variable", [](auto& e) { return e.variable_deleted("v-2"); }, {}, {}, {"variable_deleted v-2"}},
  };
  for (const BroadcastCase& c : cases) {
    SCOPED_TRACE(c.name);
    run_async(run_case(c));
  }
}

awaitable<void> frontend_failure() {
  auto registry = state::Broadcaster::create(co_await boost::asio::this_coro::executor);
  auto frontend = std::make_shared<RecordingFrontend>(std::make_shared<Journal>());
  frontend->failure = domain::DomainError::infrastructure(std::string("window closed"));
  RegistryEventBroadcaster events(registry, frontend);
  RegisteredDevice phone;
  enter(registry, phone, "phone");
  const domain::Result<void> done = co_await events.profile_changed(3);
  EXPECT_FALSE(done);
  // EXPECT does not stop the coroutine, and ASSERT cannot be used in one because it expands to a
  // plain return. The guard keeps error() from being called on a success.
  if (!done) {
    EXPECT_EQ(done.error().to_string(), "Infrastructure error: window closed");
  }
  // The devices heard it all the same.
  EXPECT_EQ((co_await drain(registry, phone)).size(), 1u);
}

TEST(RegistryEventBroadcaster, TheFrontEndsFailureIsTheResultAndTheDevicesStillHearIt) { run_async(frontend_failure()); }

// A window that puts "window" into a device's queue when it hears of an item, so that the queue
// shows which came first; it fails when told to.
class MarkingWindow final : public domain::EventBroadcaster {
 public:
  // The device's own sender, not a copy: its queue ends once the device lets go of it.
  MarkingWindow(const state::OutboundSender* device, bool fail) : device_(device), fail_(fail) {}
  awaitable<domain::Result<void>> item_state_changed(const domain::Item&) override { co_return mark(); }
  awaitable<domain::Result<void>> item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override { co_return mark(); }
  awaitable<domain::Result<void>> clients_changed() override { co_return domain::Result<void>{}; }
  awaitable<domain::Result<void>> profile_changed(std::uint32_t) override { co_return domain::Result<void>{}; }
  awaitable<domain::Result<void>> current_state_changed(std::string) override { co_return domain::Result<void>{}; }
  awaitable<domain::Result<void>> client_deleted(std::string) override { co_return domain::Result<void>{}; }
  awaitable<domain::Result<void>> variable_updated(const domain::Variable&) override { co_return domain::Result<void>{}; }
  awaitable<domain::Result<void>> variable_deleted(std::string) override { co_return domain::Result<void>{}; }

 private:
  // The mark is queued before the failure is returned, so a failing window leaves the same trace
  // as one that succeeds.
  domain::Result<void> mark() {
    (void)device_->send("window");
    if (fail_) return std::unexpected(domain::DomainError::infrastructure(std::string("window closed")));
    return {};
  }
  // Not owned: the device must outlive the window.
  const state::OutboundSender* device_;
  bool fail_;
};

// Announces one item change and one deletion, then reads the order from the single queue that the
// window and the broadcaster both write to.
awaitable<void> window_first(bool window_fails) {
  auto registry = state::Broadcaster::create(co_await boost::asio::this_coro::executor);
  RegisteredDevice phone;
  RegistryEventBroadcaster events(registry, std::make_shared<MarkingWindow>(&phone.channels.outbound, window_fails));
  enter(registry, phone, "phone");
  domain::Item item;
  item.id = 10;
  item.board_id = 1;
  const domain::Result<void> changed = co_await events.item_state_changed(item);
  const domain::Result<void> deleted = co_await events.item_deleted(4, 1, 2);
  EXPECT_EQ(changed.has_value(), !window_fails);
  EXPECT_EQ(deleted.has_value(), !window_fails);
  const Lines queued = co_await drain(registry, phone);
  // Two announcements, each leaving the window's mark and then the device's text, make four. The
  // return below guards the indexing, since a failed EXPECT would carry on.
  EXPECT_EQ(queued.size(), 4u);
  if (queued.size() != 4u) co_return;
  EXPECT_EQ(queued[0], "window");
  EXPECT_NE(queued[1].find(R"("itemsState","payload":[{"id":10,)"), std::string::npos) << queued[1];
  EXPECT_EQ(queued[2], "window");
  EXPECT_NE(queued[3].find(R"("itemsState","payload":[{"id":0,"boardId":4,)"), std::string::npos) << queued[3];
}

TEST(RegistryEventBroadcaster, AnItemChangeReachesTheWindowBeforeTheDevicesAndTheDevicesEvenWhenTheWindowFails) {
  for (const bool window_fails : {false, true}) {
    SCOPED_TRACE(window_fails ? "the window fails" : "the window hears it");
    run_async(window_first(window_fails));
  }
}

}  // namespace
}  // namespace korvel::server::handlers
