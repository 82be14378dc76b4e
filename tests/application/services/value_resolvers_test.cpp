/*
 * Checks how a source reference (group, key, arguments, kind) turns into a scalar value or into
 * nothing. A registry picks a resolver by group. The system, plugin and variable resolvers then
 * read from in-memory fakes, which record what they were asked. Tests run one coroutine to its end
 * at a time and then look at three things: the value, the calls that reached the fakes, and the
 * captured log lines. Failures come back as an absent value, so the log is what tells a broken
 * source from an unknown one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/fakes/fake_plugin_catalog.hpp"
#include "application/services/plugin_source_resolver.hpp"
#include "application/services/system_resolver.hpp"
#include "application/services/value_resolver.hpp"
#include "application/services/variable_resolver.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::services {
namespace {

using boost::asio::awaitable;
using domain::JsonValue;
using domain::ScalarValue;
using domain::SourceKind;
using domain::SourceRef;
using test_support::FakePluginCatalog;
using test_support::run_async;
using Maybe = std::optional<ScalarValue>;

// The defaults describe a pushed value without arguments, so tests name the arguments or the kind
// only where those decide the outcome.
SourceRef ref(std::string group, std::string key, JsonValue args = JsonValue::object(),
              SourceKind kind = SourceKind::Variable) {
  return SourceRef{.group = std::move(group), .key = std::move(key), .args = std::move(args), .kind = kind};
}

// Runs the coroutine to completion, so the fakes' records and the captured log can be read right
// after it returns.
Maybe resolve(ValueResolver& resolver, std::optional<std::uint32_t> item, const SourceRef& source) {
  return run_async(resolver.resolve(item, source));
}

// Carries only a name. The registry test compares pointers, because two of its resolvers share the
// name "item" and could not be told apart by it.
class NamedResolver final : public ValueResolver {
 public:
  explicit NamedResolver(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  awaitable<Maybe> resolve(std::optional<std::uint32_t>, const SourceRef&) override { co_return std::nullopt; }

 private:
  std::string name_;
};

// A later registration under the same name replaces the earlier one. Matching is exact, so "Item"
// and "item " with a trailing space both miss.
TEST(ValueResolverRegistry, FindsByExactNameElseTheFallback) {
  ValueResolverRegistry registry;
  // With nothing registered and no fallback set, a lookup yields a null pointer, which callers
  // have to expect.
  EXPECT_EQ(registry.get("item"), nullptr);

  auto item = std::make_shared<NamedResolver>("item");
  auto newer_item = std::make_shared<NamedResolver>("item");
  auto plugins = std::make_shared<NamedResolver>("plugin");
  registry.register_resolver(item);
  registry.register_resolver(newer_item);
  EXPECT_EQ(registry.get("item"), newer_item);
  EXPECT_EQ(registry.get("Item"), nullptr);

  // Setting the fallback changes the result for misses only: "item" still finds its own resolver,
  // while unknown groups and the empty group now get the fallback instead of null.
  registry.set_fallback(plugins);
  EXPECT_EQ(registry.get("item"), newer_item);
  for (const char* group : {"Item", "item ", "com.example.obs", "plugin", ""}) {
    EXPECT_EQ(registry.get(group), plugins) << group;
  }
}

TEST(ScalarFromJson, KeepsScalarsAndRefusesEverythingElse) {
  struct Case {
    JsonValue json;
    Maybe expected;
  };
  // Every number becomes a double, so the integer 3 compares equal to 3.0. The largest unsigned
  // 64-bit integer has no exact double; it rounds to 2^64, as does the literal beside it, so the
  // two still match. JSON null counts as no value, just like arrays and objects.
  const std::vector<Case> cases{
      {"on", ScalarValue("on")},
      {true, ScalarValue(true)},
      {3, ScalarValue(3.0)},
      {-7, ScalarValue(-7.0)},
      {2.5, ScalarValue(2.5)},
      {18446744073709551615ull, ScalarValue(18446744073709551615.0)},
      {nullptr, std::nullopt},
      {JsonValue::array({1}), std::nullopt},
      {JsonValue::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_from_json(c.json), c.expected) << c.json.dump();
}

// ---- system sources

class FakeSystemQuery final : public domain::SystemQuery {
 public:
  // The name is recorded before the failure check, so a failing query still counts as asked. Only
  // "editor" is reported as running.
  awaitable<domain::Result<bool>> is_running(std::string name) override {
    asked.push_back(name);
    if (fail) co_return std::unexpected(domain::DomainError::infrastructure(std::string("no /proc")));
    co_return name == "editor";
  }
  std::vector<std::string> asked;
  bool fail = false;
};

// Only is_playing has real behaviour here. The handle that play returns is a null pointer, so
// nothing may dereference it.
class FakeAudio final : public domain::AudioPlayer {
 public:
  awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> play(domain::SoundSpec) override {
    co_return std::shared_ptr<domain::PlaybackHandle>{};
  }
  awaitable<void> stop(domain::SoundScope) override { co_return; }
  // An empty tag asks whether anything is playing and is answered with true. A given tag is true
  // only for "alarm".
  awaitable<bool> is_playing(std::optional<domain::SoundTag> tag) override {
    asked.push_back(tag);
    co_return !tag || tag->name == "alarm";
  }
  std::vector<std::optional<domain::SoundTag>> asked;
};

class SystemSources : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSystemQuery> system = std::make_shared<FakeSystemQuery>();
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  // Must stay below the two fakes, since members are initialised in declaration order and the
  // resolver is built from them. Sharing the pointers lets a test change a fake after the resolver
  // exists.
  SystemResolver resolver{system, audio};
};

TEST_F(SystemSources, AppRunningNeedsATextAppMember) {
  struct Case {
    JsonValue args;
    Maybe expected;
  };
  // Only an object whose "app" member is text leads to a query. A number, an array holding the
  // name and the bare name itself give an absent value, which differs from the false returned for
  // an app that is not running.
  const std::vector<Case> cases{
      {{{"app", "editor"}}, ScalarValue(true)},
      {{{"app", "player"}}, ScalarValue(false)},
      {JsonValue::object(), std::nullopt},
      {{{"app", 5}}, std::nullopt},
      {JsonValue::array({"editor"}), std::nullopt},
      {"editor", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(resolver, 1, ref("system", "appRunning", c.args)), c.expected) << c.args.dump();
  }
  // Two of the six cases reach the process query, so malformed arguments are turned away before it
  // is called.
  EXPECT_EQ(system->asked, (std::vector<std::string>{"editor", "player"}));
}

TEST_F(SystemSources, AFailedProcessQueryIsLoggedAndAbsent) {
  system->fail = true;
  // Has to be in place before the resolver runs, because the warning is emitted during that call.
  support::log::ScopedCapture logs;
  EXPECT_EQ(resolve(resolver, std::nullopt, ref("system", "appRunning", {{"app", "editor"}})), std::nullopt);
  const auto lines = logs.find("system.appRunning query failed, resolving to None (falls to else)",
                               "application::services::system_resolver::app_running");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, support::log::Level::warn);
  EXPECT_EQ(lines[0].field("app"), "editor");
  // The field carries the rendered error: the kind's prefix followed by the fake's own "no /proc".
  EXPECT_EQ(lines[0].field("error"), "Infrastructure error: no /proc");
}

// Unlike appRunning, unusable arguments do not make this source absent. They widen the question to
// any sound at all.
TEST_F(SystemSources, IsPlayingAsksForAnyoneWithoutANonEmptyTextName) {
  struct Case {
    JsonValue args;
    std::optional<std::string> tag;
    bool playing;
  };
  // An empty name, a numeric name and null arguments all arrive as no tag, for which the fake
  // answers true. "chime" is passed on and gives a real false, not an absent value.
  const std::vector<Case> cases{
      {{{"name", "alarm"}}, "alarm", true},
      {{{"name", "chime"}}, "chime", false},
      {{{"name", ""}}, std::nullopt, true},
      {{{"name", 3}}, std::nullopt, true},
      {JsonValue(), std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Cleared in each round so that the size check below counts this case's call alone.
    audio->asked.clear();
    EXPECT_EQ(resolve(resolver, 1, ref("system", "isPlaying", c.args)), ScalarValue(c.playing)) << c.args.dump();
    ASSERT_EQ(audio->asked.size(), 1u);
    // Maps the optional tag to an optional name, so that "no tag" and "tag with this name" are
    // compared in one step.
    EXPECT_EQ(audio->asked[0] ? std::optional(audio->asked[0]->name) : std::nullopt, c.tag) << c.args.dump();
  }
}

// The arguments would be valid for appRunning, where they give true, so the absent result comes
// from the key alone. Keys are case-sensitive, and neither fake is consulted for a wrong one.
TEST_F(SystemSources, AKeyThatNamesNoSystemSourceIsAbsent) {
  for (const char* key : {"isplaying", "AppRunning", "cpu"}) {
    EXPECT_EQ(resolve(resolver, 1, ref("system", key, {{"app", "editor"}})), std::nullopt) << key;
  }
  EXPECT_TRUE(system->asked.empty());
  EXPECT_TRUE(audio->asked.empty());
}

// ---- plugin sources

struct QueryCall {
  std::string plugin, key;
  std::optional<std::uint32_t> item;
  JsonValue args;
  // Lets a test compare the whole list of calls at once, including the item and the arguments.
  friend bool operator==(const QueryCall&, const QueryCall&) = default;
};

class FakeQuery final : public domain::PluginQueryPort {
 public:
  awaitable<std::optional<JsonValue>> resolve_query_source(std::string plugin, std::string key,
                                                           std::optional<std::uint32_t> item,
                                                           JsonValue args) override {
    calls.push_back({plugin, key, item, args});
    co_return answer;
  }
  // Holds one of three states: empty for no reply, a JSON null for a reply without a value, or a
  // real answer. It stays the same for each call until a test changes it.
  std::optional<JsonValue> answer;
  std::vector<QueryCall> calls;
};

class PluginSources : public ::testing::Test {
 protected:
  static constexpr const char* target = "application::services::plugin_source_resolver";

  std::shared_ptr<domain::VariableStore> store = std::make_shared<domain::VariableStore>();
  std::shared_ptr<FakeQuery> query = std::make_shared<FakeQuery>();
  // "scene" is marked standalone and "volume" is not. The item-less test depends on that
  // difference.
  std::shared_ptr<FakePluginCatalog> catalog = std::make_shared<FakePluginCatalog>(std::vector{domain::CatalogPlugin{
      .name = "obs",
      .sources = {{.key = "scene", .standalone = true, .query = true}, {.key = "volume", .query = true}}}});
  PluginSourceResolver resolver{store, query, catalog};
  // Captures during the whole test, so a test can also show that nothing was logged.
  support::log::ScopedCapture logs;
};

// Pushed values come from the store and leave the query port alone. A stored list, an unknown key
// and a key set under another group are all absent without a warning, unlike a non-scalar query
// answer.
TEST_F(PluginSources, PushedValuesConvertAndNonScalarsAreAbsentSilently) {
  store->set("obs", "live", true);
  store->set("obs", "list", JsonValue::array({1, 2}));
  EXPECT_EQ(resolve(resolver, std::nullopt, ref("obs", "live")), ScalarValue(true));
  EXPECT_EQ(resolve(resolver, 1, ref("obs", "list")), std::nullopt);
  EXPECT_EQ(resolve(resolver, 1, ref("obs", "missing")), std::nullopt);
  EXPECT_EQ(resolve(resolver, 1, ref("other", "live")), std::nullopt);
  EXPECT_TRUE(query->calls.empty());
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(PluginSources, QueryAnswersConvertAndNonScalarsAreWarned) {
  const JsonValue args{{"scene", "Main"}};
  query->answer = 3;
  EXPECT_EQ(resolve(resolver, 7, ref("obs", "volume", args, SourceKind::Query)), ScalarValue(3.0));
  // The item and the arguments reach the port unchanged.
  EXPECT_EQ(query->calls, (std::vector<QueryCall>{{"obs", "volume", 7, args}}));

  query->answer.reset();  // no reply in time, or not connected
  EXPECT_EQ(resolve(resolver, 7, ref("obs", "volume", args, SourceKind::Query)), std::nullopt);
  EXPECT_TRUE(logs.events().empty());

  // Assigning nullptr makes the optional hold a JSON null instead of emptying it. The plugin did
  // reply, but with nothing usable, and that is what gets logged.
  query->answer = nullptr;
  EXPECT_EQ(resolve(resolver, 7, ref("obs", "volume", args, SourceKind::Query)), std::nullopt);
  const auto lines =
      logs.find("Plugin query returned a null/non-scalar value, resolving to None (falls to else)", target);
  // One line in total, since the missing reply before it stayed silent.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, support::log::Level::warn);
  EXPECT_EQ(lines[0].field("group"), "obs");
  EXPECT_EQ(lines[0].field("key"), "volume");
}

TEST_F(PluginSources, AnItemLessRunAsksOnlySourcesThatWorkWithoutAnItem) {
  query->answer = "Main";
  // Works without an item because the catalog marks "scene" as standalone.
  EXPECT_EQ(resolve(resolver, std::nullopt, ref("obs", "scene", {}, SourceKind::Query)), ScalarValue("Main"));
  ASSERT_EQ(query->calls.size(), 1u);
  EXPECT_EQ(query->calls[0].item, std::nullopt);

  // Needs the item by its manifest, is not declared, or the plugin is not listed: never asked.
  for (const auto& source : {ref("obs", "volume", {}, SourceKind::Query), ref("obs", "nope", {}, SourceKind::Query),
                             ref("gone", "scene", {}, SourceKind::Query)}) {
    EXPECT_EQ(resolve(resolver, std::nullopt, source), std::nullopt) << source.group << "." << source.key;
  }
  // The count still stands at the one call for "scene"; the three refused sources were stopped
  // before the port and left one warning each.
  EXPECT_EQ(query->calls.size(), 1u);
  EXPECT_EQ(
      logs.find("Query source requires an item_id but none was provided (item-less run); resolving absent", target)
          .size(),
      3u);

  // The same "scene" request that succeeded above now gives nothing and is not sent, so a query
  // without an item depends on the catalog's list being available.
  catalog->break_list();
  EXPECT_EQ(resolve(resolver, std::nullopt, ref("obs", "scene", {}, SourceKind::Query)), std::nullopt);
  EXPECT_EQ(query->calls.size(), 1u);
}

// An item is supplied, so the missing-item rule plays no part; the kind alone makes the source
// absent, and the port is not asked.
TEST_F(PluginSources, ARunSourceIsWarnedAndAbsent) {
  EXPECT_EQ(resolve(resolver, 1, ref("obs", "x", {}, SourceKind::Run)), std::nullopt);
  const auto lines = logs.find("Run source reached the plugin resolver (should have been short-circuited)", target);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("group"), "obs");
  EXPECT_TRUE(query->calls.empty());
}

// ---- variables

class FakeVariables final : public VariableReader {
 public:
  awaitable<support::async::AsyncMutex::Guard> lock() override { co_return co_await mutex.lock(); }
  awaitable<domain::Result<std::optional<domain::Variable>>> find_by_uuid(std::string uuid) override {
    // Probes whether the caller already holds the mutex. If the probe does get the lock, its
    // temporary guard is gone by the end of the statement, so it cannot block later users.
    held_while_reading = !mutex.try_lock().has_value();
    if (fail_read) co_return std::unexpected(domain::DomainError::infrastructure(std::string("disk gone")));
    for (const auto& variable : stored) {
      if (variable.uuid == uuid) co_return variable;
    }
    co_return std::nullopt;
  }
  domain::Result<std::optional<ScalarValue>> in_memory_value(std::string_view uuid) const override {
    if (poisoned) return std::unexpected(domain::DomainError::infrastructure(std::string("variable lock poisoned: x")));
    // Differs on purpose from the stored 1.0 of the same variable, so the result shows which of
    // the two was used.
    if (uuid == "v-live") return ScalarValue(9.0);
    return std::nullopt;
  }

  support::async::AsyncMutex mutex;
  std::vector<domain::Variable> stored{
      {.id = 1, .uuid = "v-live", .name = "Count", .type = domain::VariableType::Number, .value = ScalarValue(1.0)},
      {.id = 2, .uuid = "v-stored", .name = "Mode", .value = ScalarValue("day")}};
  bool fail_read = false;
  bool poisoned = false;
  bool held_while_reading = false;
};

class Variables : public ::testing::Test {
 protected:
  static constexpr const char* message = "Failed to resolve app-global Variable, resolving to None";

  std::shared_ptr<FakeVariables> variables = std::make_shared<FakeVariables>();
  VariableResolver resolver{variables};
  support::log::ScopedCapture logs;

  // A successful try_lock shows that the resolver gave its guard back, and the temporary one taken
  // here is dropped at once.
  void expect_released() { EXPECT_TRUE(variables->mutex.try_lock().has_value()); }
};

TEST_F(Variables, TheInMemoryValueWinsOverTheStoredOne) {
  EXPECT_EQ(resolve(resolver, std::nullopt, ref("variables", "v-live")), ScalarValue(9.0));
  // The flag is set inside find_by_uuid, so true shows two things: the stored record is read even
  // when an in-memory value exists, and the lock is held during that read.
  EXPECT_TRUE(variables->held_while_reading);
  EXPECT_EQ(resolve(resolver, 1, ref("variables", "v-stored")), ScalarValue("day"));
  expect_released();
}

TEST_F(Variables, AnUnknownUuidIsAbsentWithoutALogLine) {
  EXPECT_EQ(resolve(resolver, 1, ref("variables", "no-such")), std::nullopt);
  EXPECT_TRUE(logs.events().empty());
  expect_released();
}

TEST_F(Variables, FailuresAreWarnedAndReleaseTheLock) {
  struct Case {
    bool fail_read, poisoned;
    const char* error;
  };
  // Each case switches on one failure: first the read of the stored record, then the read of the
  // in-memory value.
  for (const Case c : {Case{true, false, "Infrastructure error: disk gone"},
                       Case{false, true, "Infrastructure error: variable lock poisoned: x"}}) {
    // Removes the previous case's warning, which would otherwise break the count of one below.
    logs.sink().clear();
    variables->fail_read = c.fail_read;
    variables->poisoned = c.poisoned;
    // Both values of "v-live" are usable, so the absent result comes from the failure. When the
    // in-memory read fails, the stored 1.0 is not used in its place.
    EXPECT_EQ(resolve(resolver, 1, ref("variables", "v-live")), std::nullopt);
    const auto lines = logs.find(message, "application::services::variable_resolver");
    ASSERT_EQ(lines.size(), 1u) << c.error;
    EXPECT_EQ(lines[0].level, support::log::Level::warn);
    EXPECT_EQ(lines[0].field("uuid"), "v-live");
    EXPECT_EQ(lines[0].field("error"), c.error);
    expect_released();
  }
}

}  // namespace
}  // namespace korvel::application::services
