/*
 * Checks the three adapters that put the host's questions to a plugin: resolving a query source,
 * listing options and triggering an action. A World ties a catalog, a registry and a request
 * broker to one plugin peer, "clock". The test plays the plugin itself, reading the request frame
 * from the peer's queue and handing the broker a reply under the request id found in that frame.
 * The scenarios follow a request through the places where it can end: refused by the catalog, no
 * plugin connected, no reply before the deadline, or a reply that does or does not fit.
 */
#include "server/handlers/host_request_adapters.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "fakes.hpp"
#include "support/json/parse.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::handlers {
namespace {

namespace msg = messages;
using boost::asio::awaitable;
using std::chrono::milliseconds;
using testing::Peer;

// The limit lies above `generous`, so a request that runs into its four-second deadline still
// finishes inside the run and fails on its checks.
const test_support::AsyncRunOptions quick{.threads = 4, .limit = milliseconds(5'000)};
// Long enough for any reply the test sends; a test that waits it out has failed anyway.
constexpr milliseconds generous{4'000};
// Where a test waits for a reply that never comes.
constexpr milliseconds reply_deadline{300};

// A text that does not parse is recorded as a failure and replaced by a default value, so the
// calling coroutine can go on to its end.
msg::JsonValue parse_value(std::string_view text) {
  auto value = support::json::parse(text);
  EXPECT_TRUE(value) << value.error().to_string();
  return value ? std::move(*value) : msg::JsonValue();
}

// Registry and broker start out null and are filled by make_world, because the registry needs the
// running executor and the broker needs the registry.
struct World {
  std::shared_ptr<testing::DeclaredCatalog> catalog = std::make_shared<testing::DeclaredCatalog>();
  std::shared_ptr<state::Broadcaster> registry;
  std::shared_ptr<state::PluginRequestBroker> broker;
  Peer clock;  // the plugin "clock", once connected

  // Every call builds a new adapter. In `co_await world.query()->...` the temporary lives until
  // the full expression ends, which includes the wait for the answer.
  std::unique_ptr<PluginQueryAdapter> query(milliseconds deadline = generous) {
    return std::make_unique<PluginQueryAdapter>(catalog, broker, deadline);
  }
  std::unique_ptr<PluginOptionsAdapter> options(milliseconds deadline = generous) {
    return std::make_unique<PluginOptionsAdapter>(catalog, broker, deadline);
  }
  std::unique_ptr<PluginActionAdapter> action(milliseconds deadline = generous) {
    return std::make_unique<PluginActionAdapter>(catalog, broker, deadline);
  }
};

// When not connected, the clock peer still has an id and a queue, but the registry knows nothing
// of it.
awaitable<std::shared_ptr<World>> make_world(bool connected) {
  auto world = std::make_shared<World>();
  world->registry = state::Broadcaster::create(co_await boost::asio::this_coro::executor);
  world->broker = std::make_shared<state::PluginRequestBroker>(world->registry);
  if (connected) testing::connect_plugin(*world->registry, world->clock, "clock");
  co_return world;
}

// The plugin's side: takes the next request frame and, when given one, answers it.
awaitable<void> plugin_side(std::shared_ptr<World> world, std::optional<msg::PluginInboundResponse> reply,
                            std::string& frame) {
  // Waits up to the peer's default of two seconds; if no frame comes, the text is empty and so is
  // the request id taken from it.
  frame = co_await world->clock.next();
  // Leaving without a reply is how a test makes the adapter run into its own deadline.
  if (!reply) co_return;
  (void)world->broker->deliver_reply(world->clock.id, testing::request_id_of(frame), std::move(*reply));
}

// Runs the question and the plugin's side together.
awaitable<void> exchange(awaitable<void> question, std::shared_ptr<World> world,
                         std::optional<msg::PluginInboundResponse> reply, std::string& frame) {
  // Both sides have to run at once: the question waits for a reply that the plugin's side gives
  // only after it has seen the question's frame. Awaited one after the other, the question would
  // sit there until its deadline. The awaitables are moved in one by one because they cannot be
  // copied, as an initializer list would require.
  std::vector<awaitable<void>> both;
  both.push_back(std::move(question));
  both.push_back(plugin_side(std::move(world), std::move(reply), frame));
  co_await test_support::join_all(std::move(both));
}

// Whether the adapter answered nothing, for one adapter each.
using Ask = std::function<awaitable<bool>(World&)>;

// The three helpers reduce different answers to one bool: for a query or an action "nothing" is
// nullopt, for options it is the empty list.
awaitable<bool> ask_query(World& world) {
  auto answer = co_await world.query()->resolve_query_source("clock", "volume", 7, domain::JsonValue::object());
  co_return !answer.has_value();
}
awaitable<bool> ask_options(World& world) {
  auto answer = co_await world.options()->resolve_plugin_options("clock", "zones", domain::JsonValue::object());
  co_return answer.empty();
}
awaitable<bool> ask_action(World& world) {
  auto answer = co_await world.action()->trigger_plugin_action("clock", "toggle", "uuid-1", 7, domain::JsonValue::object());
  co_return !answer.has_value();
}

struct Undeclared {
  const char* name;
  Ask ask;
  const char* code;
  const char* endpoint;
};

awaitable<void> undeclared(const Undeclared& c, bool connected) {
  std::shared_ptr<World> world = co_await make_world(connected);
  // Declared under other names or for another plugin only.
  world->catalog->query_sources = {{"clock", "volume "}, {"other", "volume"}};
  // Clock's options source bears the name the query asks for, so a query looked up in the wrong
  // set would be let through and show up here.
  world->catalog->options_sources = {{"clock", "volume"}};
  world->catalog->actions = {{"other", "toggle"}};
  support::log::ScopedCapture logs;

  const bool absent = co_await c.ask(*world);
  EXPECT_TRUE(absent);

  const auto events = logs.events();
  // Exactly one event, and from the question alone, since the capture began after the world was
  // set up.
  EXPECT_EQ(events.size(), 1u);
  if (!events.empty()) {
    const auto& event = events[0];
    EXPECT_EQ(event.message, "Host request rejected by the Plugin manifest");
    EXPECT_EQ(event.target, "contract");
    EXPECT_EQ(event.level, support::log::Level::warn);
    EXPECT_EQ(event.field("violation_code"), c.code);
    EXPECT_EQ(event.field("endpoint"), c.endpoint);
    EXPECT_EQ(event.field("plugin_id"), "clock");
    EXPECT_EQ(event.field("role"), "host");
    // The refusal is the same whether or not the plugin is connected; this field is what differs,
    // with the connection's id inside "Some(...)" or the bare "None".
    EXPECT_EQ(event.field("connection_id"), connected ? "Some(" + world->clock.id.to_string() + ")" : "None");
  }
  if (connected) {
    // Silence can only be shown by waiting, so the wait is kept to 20 ms in place of the peer's
    // default two seconds.
    const std::string sent = co_await world->clock.next(milliseconds(20));
    EXPECT_EQ(sent, "");
  }
  // A refused request must leave no entry behind in the broker.
  EXPECT_EQ(world->broker->pending_count(), 0u);
}

TEST(HostRequestAdapters, AnUndeclaredRequestIsRefusedWithOneSecurityEventAndNeverSent) {
  const std::vector<Undeclared> cases{
      {"query", ask_query, "UNDECLARED_QUERY_SOURCE", "resolveSource"},
      {"options", ask_options, "UNDECLARED_OPTIONS_SOURCE", "resolveOptions"},
      {"action", ask_action, "UNDECLARED_ACTION", "trigger"},
  };
  for (const Undeclared& c : cases) {
    for (bool connected : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (connected ? " connected" : " not connected"));
      test_support::run_async(undeclared(c, connected), quick);
    }
  }
}

// All three names are declared here, so the catalog lets them pass and the missing connection is
// what ends each request.
awaitable<void> declared_but_not_connected() {
  std::shared_ptr<World> world = co_await make_world(false);
  world->catalog->query_sources = {{"clock", "volume"}};
  world->catalog->options_sources = {{"clock", "zones"}};
  world->catalog->actions = {{"clock", "toggle"}};
  support::log::ScopedCapture logs;

  // Long deadlines: an unconnected plugin answers nothing at once.
  const bool query_absent = co_await ask_query(*world);
  EXPECT_TRUE(query_absent);
  const auto warned = logs.find("Plugin unavailable for Query Source; resolving absent (falls to else)");
  EXPECT_EQ(warned.size(), 1u);
  if (!warned.empty()) {
    EXPECT_EQ(warned[0].target, "server::plugin_query");
    EXPECT_EQ(warned[0].level, support::log::Level::warn);
    EXPECT_EQ(warned[0].field("plugin"), "clock");
    EXPECT_EQ(warned[0].field("key"), "volume");
  }
  // Of the three adapters only the query one warns about a missing plugin. Its warning is cleared
  // away so that the emptiness check covers the options and the action alone.
  logs.sink().clear();
  const bool options_absent = co_await ask_options(*world);
  const bool action_absent = co_await ask_action(*world);
  EXPECT_TRUE(options_absent);
  EXPECT_TRUE(action_absent);
  EXPECT_TRUE(logs.events().empty());
}

TEST(HostRequestAdapters, ADeclaredRequestToAPluginThatIsNotConnectedAnswersNothingAtOnce) {
  test_support::run_async(declared_but_not_connected(), quick);
}

awaitable<void> query_answered(std::optional<std::uint32_t> item, std::string expected_frame) {
  std::shared_ptr<World> world = co_await make_world(true);
  world->catalog->query_sources = {{"clock", "volume"}};
  std::optional<domain::JsonValue> answer;
  std::string frame;
  // The lambda captures nothing and takes everything as parameters, because a coroutine's frame
  // keeps its parameters but not the captures of the lambda it came from. The reference to the
  // answer holds because exchange is awaited in this same scope.
  auto question = [](std::shared_ptr<World> w, std::optional<std::uint32_t> item_id,
                     std::optional<domain::JsonValue>& out) -> awaitable<void> {
    // The arguments are written with z before a, yet the expected frames carry a before z: the
    // keys go out sorted.
    out = co_await w->query()->resolve_query_source("clock", "volume", item_id, domain::JsonValue::parse(R"({"z":1,"a":2})"));
  };
  msg::PluginInboundResponse reply{msg::HostRequestKind::resolve_source, parse_value(R"({"level":[1,"x"]})")};
  co_await exchange(question(world, item, answer), world, std::move(reply), frame);

  EXPECT_EQ(testing::without_request_id(frame), expected_frame);
  EXPECT_EQ(answer, domain::JsonValue::parse(R"({"level":[1,"x"]})"));
}

TEST(HostRequestAdapters, AQueryGoesOutWithItsItemAndArgumentsAndAnswersTheReplysValueAsItCame) {
  test_support::run_async(
      query_answered(12, R"({"type":"request","requestId":"<id>","event":{"event":"resolveSource","key":"volume",)"
                         R"("itemId":12,"args":{"a":2,"z":1}}})"),
      quick);
  // A query without an item sends itemId 0; the field is not left out.
  test_support::run_async(
      query_answered(std::nullopt, R"({"type":"request","requestId":"<id>","event":{"event":"resolveSource",)"
                                   R"("key":"volume","itemId":0,"args":{"a":2,"z":1}}})"),
      quick);
}

awaitable<void> options_reply(std::optional<std::string> reply_text, std::vector<domain::OperandOption> expected,
                              std::optional<std::string> warning_error) {
  std::shared_ptr<World> world = co_await make_world(true);
  world->catalog->options_sources = {{"clock", "zones"}};
  support::log::ScopedCapture logs;
  // Starts out non-empty so that an expected empty list proves the adapter's answer was stored,
  // and not that nothing happened.
  std::vector<domain::OperandOption> answer{{1, "stale"}};
  std::string frame;
  auto question = [](std::shared_ptr<World> w, std::vector<domain::OperandOption>& out) -> awaitable<void> {
    // Uses the short deadline because the case without a reply waits it out in full. The null
    // arguments appear in the frame as "args":null.
    out = co_await w->options(reply_deadline)->resolve_plugin_options("clock", "zones", nullptr);
  };
  std::optional<msg::PluginInboundResponse> reply;
  if (reply_text) reply = msg::PluginInboundResponse{msg::HostRequestKind::resolve_options, parse_value(*reply_text)};
  co_await exchange(question(world, answer), world, std::move(reply), frame);

  EXPECT_EQ(testing::without_request_id(frame),
            R"({"type":"request","requestId":"<id>","event":{"event":"resolveOptions","key":"zones","args":null}})");
  EXPECT_EQ(answer, expected);
  const auto warned = logs.find("Plugin Options reply was not a list of { value, label }; resolving empty list",
                                "server::plugin_options");
  // Without an expected warning nothing at all may be logged, and that includes the case where the
  // reply never comes.
  if (!warning_error) {
    EXPECT_TRUE(logs.events().empty());
  } else {
    EXPECT_EQ(warned.size(), 1u);
    if (!warned.empty()) {
      EXPECT_EQ(warned[0].field("plugin"), "clock");
      EXPECT_EQ(warned[0].field("key"), "zones");
      EXPECT_EQ(warned[0].field("error"), *warning_error);
    }
  }
  // Holds after a missed deadline as well: the broker must have forgotten the request by the time
  // the adapter answers.
  EXPECT_EQ(world->broker->pending_count(), 0u);
}

TEST(HostRequestAdapters, AnOptionsReplyIsReadAsAListOfValueAndLabelOrGivesTheEmptyList) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;
    std::vector<domain::OperandOption> expected;
    std::optional<std::string> warning_error;
  };
  // An element may be an object with its keys in either order or a pair with the value first, so
  // ["hall","Hall"] reads as value "hall" and label "Hall". The value may be any JSON, here even
  // an object. One element that does not fit costs the whole list, not just itself.
  const std::vector<Case> cases{
      {"a list", R"([{"label":"Kitchen","value":{"id":3}},["hall","Hall"]])",
       {{domain::JsonValue::parse(R"({"id":3})"), "Kitchen"}, {"hall", "Hall"}},
       std::nullopt},
      {"a number", "5", {}, "invalid type: integer `5`, expected a sequence"},
      {"an element without label", R"([{"value":1}])", {}, "missing field `label`"},
      {"no reply in time", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::run_async(options_reply(c.reply, c.expected, c.warning_error), quick);
  }
}

awaitable<void> action_reply(std::optional<std::string> produces, std::optional<domain::ProducedValues> expected) {
  std::shared_ptr<World> world = co_await make_world(true);
  world->catalog->actions = {{"clock", "toggle"}};
  support::log::ScopedCapture logs;
  // The stale member differs both from nullopt and from an empty set of values, so either expected
  // result has to come from the adapter.
  std::optional<domain::ProducedValues> answer = domain::ProducedValues{{"stale", 1}};
  std::string frame;
  auto question = [](std::shared_ptr<World> w, std::optional<domain::ProducedValues>& out) -> awaitable<void> {
    out = co_await w->action(reply_deadline)
              ->trigger_plugin_action("clock", "toggle", "uuid-1", std::nullopt, domain::JsonValue::parse(R"({"on":true})"));
  };
  std::optional<msg::PluginInboundResponse> reply;
  if (produces) reply = msg::PluginInboundResponse{msg::HostRequestKind::trigger, parse_value(*produces)};
  co_await exchange(question(world, answer), world, std::move(reply), frame);

  // An item-less run sends item 0.
  EXPECT_EQ(testing::without_request_id(frame),
            R"({"type":"request","requestId":"<id>","event":{"event":"trigger","action":"toggle","uuid":"uuid-1",)"
            R"("itemId":0,"args":{"on":true}}})");
  EXPECT_EQ(answer, expected);
  // Unlike an options reply of the wrong shape, an action's reply that is not an object passes
  // without a warning.
  EXPECT_TRUE(logs.events().empty());
}

TEST(HostRequestAdapters, AnActionsProducedValuesAreTheReplysObjectMembersAndAnyOtherReplyProducesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> produces;
    std::optional<domain::ProducedValues> expected;
  };
  // Two kinds of nothing are kept apart: a reply that is no object, such as null or [1,2], gives
  // an empty set of values, while no reply in time gives nullopt.
  const std::vector<Case> cases{
      {"two members", R"({"scene":"live","count":2})",
       domain::ProducedValues{{"count", 2}, {"scene", "live"}}},
      {"null", "null", domain::ProducedValues{}},
      {"a list", R"([1,2])", domain::ProducedValues{}},
      {"no reply in time", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::run_async(action_reply(c.produces, c.expected), quick);
  }
}

}  // namespace
}  // namespace korvel::server::handlers
