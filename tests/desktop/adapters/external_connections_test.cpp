/*
 * Exercises the adapter that keeps a connection list per plugin and tells the frontend when a list
 * changes. Both `set` and `remove` return whether the stored list changed, and a change is
 * followed by one emit whose null payload carries no list. The fake frontend writes down the
 * events and can be told to fail; the tests compare its record with the returned flags and with
 * what `get` reads back.
 */
#include "desktop/adapters/external_connections.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/log/capture.hpp"

namespace korvel::desktop::adapters {
namespace {

using domain::ConnectionEntry;

// Writes down "<event> <payload>" for each emit; fails every emit while `failure` is set.
class ConnectionRecordingFrontend final : public domain::FrontendEvents {
 public:
  domain::Result<void> emit(std::string_view event, const domain::JsonValue& payload) override {
    // Recorded before `failure` is looked at, so a refused emit still shows up in `emitted`.
    emitted.push_back(std::string(event) + " " + payload.dump());
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<std::string> emitted;
  std::optional<domain::DomainError> failure;
};

struct Adapter {
  std::shared_ptr<ConnectionRecordingFrontend> frontend = std::make_shared<ConnectionRecordingFrontend>();
  ExternalConnectionsAdapter adapter{std::make_shared<domain::ExternalConnectionStore>(), frontend};
};

TEST(ExternalConnectionsAdapter, OnlyAChangedOrRemovedListIsAnnounced) {
  const std::vector<ConnectionEntry> two{{"a", "A", true}, {"b", "B", false}};
  struct Step {
    const char* name;
    std::optional<std::vector<ConnectionEntry>> set;  // none: remove
    bool changed;
  };
  const std::vector<Step> steps{
      {"first list", two, true},
      {"the same list again", two, false},
      {"one connected flag differs", std::vector<ConnectionEntry>{{"a", "A", true}, {"b", "B", true}}, true},
      {"another order", std::vector<ConnectionEntry>{{"b", "B", true}, {"a", "A", true}}, true},
      {"an empty list removes it", std::vector<ConnectionEntry>{}, true},
      {"an empty list with none stored", std::vector<ConnectionEntry>{}, false},
      {"removing with none stored", std::nullopt, false},
      {"a list once more", two, true},
      {"removing it", std::nullopt, true},
  };
  Adapter a;
  // Counts the changes so far. Through the nine steps it goes 1, 1, 2, 3, 4, 4, 4, 5, 6, so a
  // missing emit, or one for an unchanged list, shows at the step that caused it.
  std::size_t announced = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const bool changed = step.set ? a.adapter.set("clock", *step.set) : a.adapter.remove("clock");
    EXPECT_EQ(changed, step.changed);
    if (changed) ++announced;
    EXPECT_EQ(a.frontend->emitted.size(), announced);
    // A removed list and an empty one read back alike: `get` gives an empty vector for both.
    EXPECT_EQ(a.adapter.get("clock"), step.set.value_or(std::vector<ConnectionEntry>{}));
  }
  EXPECT_EQ(a.frontend->emitted.front(), "plugin:connections-updated null");
  EXPECT_TRUE(a.adapter.get("other").empty());
}

TEST(ExternalConnectionsAdapter, AFailedAnnouncementIsLoggedAndTheChangeStands) {
  Adapter a;
  a.frontend->failure = domain::DomainError::infrastructure(std::string("window gone"));
  support::log::ScopedCapture logs;
  // Still true with the emit failing: the return value speaks of the stored list, not of whether
  // the window heard of it.
  EXPECT_TRUE(a.adapter.set("clock", {{"a", "A", true}}));
  const auto warned = logs.find("Failed to emit Plugin connection update", "desktop_lib::adapters::external_connections");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, support::log::Level::warn);
  EXPECT_EQ(warned[0].field("error"), "window gone");
  EXPECT_EQ(a.adapter.get("clock"), (std::vector<ConnectionEntry>{{"a", "A", true}}));
}

}  // namespace
}  // namespace korvel::desktop::adapters
