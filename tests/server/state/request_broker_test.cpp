#include "server/state/request_broker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::state {
namespace {

namespace msg = messages;
using std::chrono::milliseconds;

constexpr milliseconds long_wait{60'000};
// A run that must end long before any long_wait would.
const test_support::AsyncRunOptions quick{.threads = 4, .limit = milliseconds(5'000)};

struct PluginConn {
  ConnectionId id = ConnectionId::generate();
  ConnectionChannels channels = make_connection_channels(id);
};

struct World {
  std::shared_ptr<Broadcaster> registry;
  std::shared_ptr<PluginRequestBroker> broker;
};

boost::asio::awaitable<World> make_world() {
  World world;
  auto executor = co_await boost::asio::this_coro::executor;
  world.registry = Broadcaster::create(executor);
  world.broker = std::make_shared<PluginRequestBroker>(world.registry);
  co_return world;
}

boost::asio::awaitable<std::optional<ConnectionId>> connect(World& world, PluginConn& conn, std::string plugin_id,
                                                            std::uint64_t generation) {
  Broadcaster::WriteView view = world.registry->write();
  view.register_connection(
      ConnectionRegistration{conn.id, Role::Plugin, conn.channels.outbound, conn.channels.close, {}});
  PluginBinding binding{std::move(plugin_id), generation};
  co_return view.claim_plugin(conn.id, std::move(binding));
}

msg::HostRequest resolve_source(std::string key) {
  return msg::HostRequest{msg::HostRequest::ResolveSource{std::move(key), 12, msg::JsonValue::Object{}}};
}

// The plugin's reply of this kind, read on `from`.
ReplyRouting reply(World& world, const ConnectionId& from, const std::string& request_id, msg::HostRequestKind kind,
                   msg::JsonValue value) {
  msg::PluginInboundResponse response{kind, std::move(value)};
  return world.broker->deliver_reply(from, request_id, std::move(response));
}

// The plugin's side: the next request frame on its queue.
boost::asio::awaitable<std::string> next_request(PluginConn& conn) {
  std::optional<WriterItem> item =
      co_await support::async::with_timeout(conn.channels.outbox.next(), milliseconds(2'000));
  if (!item || item->kind != WriterItem::Kind::text) co_return std::string();
  co_return std::move(item->text);
}

std::string request_id_of(const std::string& frame) {
  const std::string marker = R"("requestId":")";
  const std::size_t at = frame.find(marker);
  return at == std::string::npos ? std::string() : frame.substr(at + marker.size(), 36);
}

boost::asio::awaitable<void> ask(World& world, std::string plugin_id, milliseconds deadline,
                                 std::optional<msg::JsonValue>& out, std::string key = "volume") {
  msg::HostRequest request = resolve_source(std::move(key));
  out = co_await world.broker->request(std::move(plugin_id), std::move(request), deadline,
                                       msg::HostRequestKind::resolve_source);
}

boost::asio::awaitable<void> unreachable_plugins() {
  World world = co_await make_world();
  PluginConn clock, ended;
  co_await connect(world, clock, "clock", 1);
  co_await connect(world, ended, "weather", 2);
  { ConnectionOutbox gone = std::move(ended.channels.outbox); }

  std::optional<msg::JsonValue> not_connected = msg::JsonValue(1);
  std::optional<msg::JsonValue> closed_queue = msg::JsonValue(1);
  co_await ask(world, "calendar", long_wait, not_connected);
  co_await ask(world, "weather", long_wait, closed_queue);
  EXPECT_EQ(not_connected, std::nullopt);
  EXPECT_EQ(closed_queue, std::nullopt);
  EXPECT_EQ(world.broker->pending_count(), 0u);
  std::optional<WriterItem> sent =
      co_await support::async::with_timeout(clock.channels.outbox.next(), milliseconds(20));
  EXPECT_FALSE(sent.has_value());
}

TEST(PluginRequestBrokerTest, APluginThatIsNotConnectedOrWhoseQueueIsClosedAnswersNothingAtOnce) {
  test_support::run_async(unreachable_plugins(), quick);
}

boost::asio::awaitable<void> answered(World& world, PluginConn& conn, ReplyRouting& routing, std::string& frame) {
  frame = co_await next_request(conn);
  routing =
      reply(world, conn.id, request_id_of(frame), msg::HostRequestKind::resolve_source, msg::JsonValue(42));
}

boost::asio::awaitable<void> reply_is_delivered() {
  World world = co_await make_world();
  PluginConn clock;
  co_await connect(world, clock, "clock", 1);
  std::optional<msg::JsonValue> value;
  ReplyRouting routing = ReplyRouting::unknown_request;
  std::string frame;
  std::vector<boost::asio::awaitable<void>> both;
  both.push_back(ask(world, "clock", long_wait, value));
  both.push_back(answered(world, clock, routing, frame));
  co_await test_support::join_all(std::move(both));

  EXPECT_EQ(routing, ReplyRouting::delivered);
  EXPECT_EQ(value, msg::JsonValue(42));
  EXPECT_EQ(frame, R"({"type":"request","requestId":")" + request_id_of(frame) +
                       R"(","event":{"event":"resolveSource","key":"volume","itemId":12,"args":{}}})");
  EXPECT_EQ(world.broker->pending_count(), 0u);
}

TEST(PluginRequestBrokerTest, TheMatchingReplyEndsTheRequestWithItsValue) {
  test_support::run_async(reply_is_delivered(), quick);
}

boost::asio::awaitable<void> silence(World& world, PluginConn& conn, std::vector<ReplyRouting>& routings) {
  const std::string id = request_id_of(co_await next_request(conn));
  // Late: the deadline has passed, so nothing waits for this id any more.
  for (int i = 0; i < 2000 && world.broker->pending_count() > 0; ++i) {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, milliseconds(5));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  routings.push_back(reply(world, conn.id, id, msg::HostRequestKind::resolve_source, 1));
}

boost::asio::awaitable<void> no_reply_in_time() {
  World world = co_await make_world();
  PluginConn clock;
  co_await connect(world, clock, "clock", 1);
  std::optional<msg::JsonValue> value = msg::JsonValue(1);
  std::vector<ReplyRouting> routings;
  std::vector<boost::asio::awaitable<void>> both;
  both.push_back(ask(world, "clock", milliseconds(30), value));
  both.push_back(silence(world, clock, routings));
  co_await test_support::join_all(std::move(both));
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(routings, std::vector<ReplyRouting>{ReplyRouting::unknown_request});
  EXPECT_EQ(world.broker->pending_count(), 0u);
}

TEST(PluginRequestBrokerTest, ARequestWithoutReplyEndsAtItsDeadlineAndALateReplyFindsNothing) {
  test_support::run_async(no_reply_in_time(), quick);
}

boost::asio::awaitable<void> connection_ends(World& world, PluginConn& conn) {
  (void)co_await next_request(conn);
  world.broker->drop_plugin(conn.id);
}

boost::asio::awaitable<void> dropped_while_waiting() {
  World world = co_await make_world();
  PluginConn clock;
  co_await connect(world, clock, "clock", 1);
  std::optional<msg::JsonValue> value = msg::JsonValue(1);
  std::vector<boost::asio::awaitable<void>> both;
  both.push_back(ask(world, "clock", long_wait, value));
  both.push_back(connection_ends(world, clock));
  co_await test_support::join_all(std::move(both));
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(world.broker->pending_count(), 0u);
}

TEST(PluginRequestBrokerTest, TheEndOfThePluginsConnectionEndsItsWaitingRequestsAtOnce) {
  test_support::run_async(dropped_while_waiting(), quick);
}

boost::asio::awaitable<void> wrong_replies(World& world, PluginConn& clock, PluginConn& weather,
                                           std::vector<ReplyRouting>& routings) {
  const std::string id = request_id_of(co_await next_request(clock));
  auto value = [] { return msg::JsonValue("wrong"); };
  routings.push_back(reply(world, clock.id, "no-such-request", msg::HostRequestKind::resolve_source, value()));
  routings.push_back(reply(world, weather.id, id, msg::HostRequestKind::resolve_source, value()));
  routings.push_back(reply(world, clock.id, id, msg::HostRequestKind::trigger, value()));
  // A newer connection of the same plugin displaces this one: neither of them can answer.
  PluginConn newer;
  co_await connect(world, newer, "clock", 2);
  routings.push_back(reply(world, newer.id, id, msg::HostRequestKind::resolve_source, value()));
  routings.push_back(reply(world, clock.id, id, msg::HostRequestKind::resolve_source, value()));
}

boost::asio::awaitable<void> mismatched_replies() {
  World world = co_await make_world();
  PluginConn clock, weather;
  co_await connect(world, clock, "clock", 1);
  co_await connect(world, weather, "weather", 5);
  std::optional<msg::JsonValue> value = msg::JsonValue(1);
  std::vector<ReplyRouting> routings;
  std::vector<boost::asio::awaitable<void>> both;
  both.push_back(ask(world, "clock", milliseconds(300), value));
  both.push_back(wrong_replies(world, clock, weather, routings));
  co_await test_support::join_all(std::move(both));
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(routings,
            (std::vector<ReplyRouting>{ReplyRouting::unknown_request, ReplyRouting::foreign_plugin,
                                       ReplyRouting::mismatch, ReplyRouting::mismatch, ReplyRouting::not_bound}));
}

TEST(PluginRequestBrokerTest, RepliesFromAnotherPluginConnectionOrOfAnotherKindAreNotDelivered) {
  test_support::run_async(mismatched_replies(), quick);
}

// Answers each request with the key it asked for, the later request first.
boost::asio::awaitable<void> answers_in_reverse(World& world, PluginConn& conn, std::vector<ReplyRouting>& routings) {
  const std::string first = co_await next_request(conn);
  const std::string second = co_await next_request(conn);
  EXPECT_NE(request_id_of(first), request_id_of(second));
  auto key_of = [](const std::string& frame) { return frame.find(R"("key":"a")") != std::string::npos ? "a" : "b"; };
  routings.push_back(
      reply(world, conn.id, request_id_of(second), msg::HostRequestKind::resolve_source, key_of(second)));
  routings.push_back(
      reply(world, conn.id, request_id_of(first), msg::HostRequestKind::resolve_source, key_of(first)));
}

boost::asio::awaitable<void> two_in_flight() {
  World world = co_await make_world();
  PluginConn clock;
  co_await connect(world, clock, "clock", 1);
  std::optional<msg::JsonValue> a, b;
  std::vector<ReplyRouting> routings;
  std::vector<boost::asio::awaitable<void>> all;
  all.push_back(ask(world, "clock", long_wait, a, "a"));
  all.push_back(ask(world, "clock", long_wait, b, "b"));
  all.push_back(answers_in_reverse(world, clock, routings));
  co_await test_support::join_all(std::move(all));
  EXPECT_EQ(routings, (std::vector<ReplyRouting>{ReplyRouting::delivered, ReplyRouting::delivered}));
  EXPECT_EQ(a, msg::JsonValue("a"));
  EXPECT_EQ(b, msg::JsonValue("b"));
}

TEST(PluginRequestBrokerTest, TwoRequestsInFlightGetTheirOwnReplies) {
  test_support::run_async(two_in_flight(), quick);
}

}  // namespace
}  // namespace korvel::server::state
