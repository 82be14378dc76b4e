/*
 * Checks three in-memory stores: values of a run, JSON values of plugins and lists of external
 * connections. The tests fix what makes up a key, what counts as a change and what removal takes
 * away, with a fresh store in each test. The last one has several threads write, read and clear
 * one shared variable store.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "domain/external_connection_store.hpp"
#include "domain/run_store.hpp"
#include "domain/variable_store.hpp"

namespace korvel::domain {
namespace {

// All three key parts count and case matters, so "Count" finds nothing. A second set under the
// same key replaces the value.
TEST(RunStore, ValuesBelongToTheirRunAndTheirFullKey) {
  RunStore run;
  RunStore other_run;
  run.set("params", "routine-1", "count", ScalarValue(1.0));
  run.set("params", "routine-1", "count", ScalarValue(2.0));
  run.set("params", "routine-2", "count", ScalarValue("two"));

  EXPECT_EQ(run.get("params", "routine-1", "count"), ScalarValue(2.0));
  EXPECT_EQ(run.get("params", "routine-2", "count"), ScalarValue("two"));
  EXPECT_FALSE(run.get("params", "routine-1", "Count"));
  EXPECT_FALSE(run.get("event", "routine-1", "count"));
  EXPECT_FALSE(other_run.get("params", "routine-1", "count"));
}

// Joined without a separator, all three keys would read "abcd"; the store has to keep the parts
// distinct.
TEST(RunStore, KeyPartsDoNotRunIntoEachOther) {
  RunStore run;
  run.set("ab", "c", "d", ScalarValue(true));
  EXPECT_FALSE(run.get("a", "bc", "d"));
  EXPECT_FALSE(run.get("abc", "", "d"));
}

TEST(VariableStore, ClearRemovesOnlyThatPluginsValues) {
  VariableStore store;
  store.set("a", "volume", JsonValue(3));
  store.set("a", "muted", JsonValue(true));
  store.set("b", "volume", JsonValue::parse(R"({"left":1,"right":2})"));

  store.clear("a");
  EXPECT_FALSE(store.get("a", "volume"));
  EXPECT_FALSE(store.get("a", "muted"));
  EXPECT_EQ(store.get("b", "volume"), JsonValue::parse(R"({"left":1,"right":2})"));
}

TEST(VariableStore, ReadersGetCopies) {
  VariableStore store;
  store.set("a", "list", JsonValue::array({1, 2}));
  auto copy = store.get("a", "list");
  ASSERT_TRUE(copy);
  // Changes only the reader's copy; the next get must still give two elements.
  copy->push_back(3);
  EXPECT_EQ(store.get("a", "list"), JsonValue::array({1, 2}));
  store.set("a", "list", JsonValue(nullptr));
  EXPECT_EQ(store.get("a", "list"), JsonValue(nullptr));  // a stored null is a value, not absence
}

// The whole list is compared: order, the connected flag and even a trailing space in a name count
// as changes, while setting an equal list reports none.
TEST(ExternalConnectionStore, SetReportsWhetherTheListChanged) {
  const ConnectionEntry hub{"hub", "Hub", true};
  const ConnectionEntry lamp{"lamp", "Lamp", false};
  ExternalConnectionStore store;

  EXPECT_FALSE(store.set("p", {}));  // nothing stored, nothing removed
  EXPECT_TRUE(store.set("p", {hub, lamp}));
  EXPECT_FALSE(store.set("p", {hub, lamp}));
  EXPECT_TRUE(store.set("p", {lamp, hub}));
  EXPECT_TRUE(store.set("p", {lamp, {"hub", "Hub", false}}));
  EXPECT_TRUE(store.set("p", {lamp}));
  EXPECT_TRUE(store.set("p", {{"lamp", "Lamp ", false}}));
  EXPECT_EQ(store.get("p"), (std::vector<ConnectionEntry>{{"lamp", "Lamp ", false}}));

  // Setting an empty list removes the entry, so the remove that follows finds nothing to take
  // away.
  EXPECT_TRUE(store.set("p", {}));
  EXPECT_TRUE(store.get("p").empty());
  EXPECT_FALSE(store.remove("p"));
}

TEST(ExternalConnectionStore, RemoveReportsWhetherThereWasAList) {
  ExternalConnectionStore store;
  EXPECT_FALSE(store.remove("p"));
  store.set("p", {{"x", "X", true}});
  store.set("q", {{"y", "Y", true}});
  EXPECT_TRUE(store.remove("p"));
  EXPECT_TRUE(store.get("p").empty());
  EXPECT_EQ(store.get("q").size(), 1U);
}

TEST(Stores, ConcurrentWritersAndReadersSeeWholeValues) {
  VariableStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      // Four threads share two names: threads 0 and 2 use p0, threads 1 and 3 use p1, so writes
      // and clears collide on the same key.
      const std::string plugin = fmt::format("p{}", t % 2);
      for (int i = 0; i < 500; ++i) {
        // Both elements hold the same number, so a mix of two writes would show up as an unequal
        // pair.
        store.set(plugin, "k", JsonValue::array({i, i}));
        // Another thread may have cleared the plugin in between; a value read is always whole.
        if (const auto value = store.get(plugin, "k")) {
          EXPECT_EQ((*value)[0], (*value)[1]);
        }
        if (i % 100 == 0) store.clear(plugin);
      }
    });
  }
  // The threads hold a reference to the store, and destroying a thread that was not joined
  // terminates the program.
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace korvel::domain
