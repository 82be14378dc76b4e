// The usage state in the settings store: defaults, changes that keep what they do not name, two
// changes at the same time, and a failed save.
#include "desktop/adapters/usage/store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/adapters/usage/usage_fakes.hpp"
#include "support/log/capture.hpp"

namespace korvel::desktop::adapters::usage {
namespace {

using domain::AnalyticsRecord;

TEST(UsageStateStore, NothingStoredLoadsTheDefaultAndAChangeWritesAWholeRecord) {
  auto settings = std::make_shared<testing::MemorySettings>();
  SettingsUsageStateStore store(settings);
  EXPECT_EQ(store.load(), AnalyticsRecord{});
  store.save([](AnalyticsRecord& record) { record.notice_shown = true; });
  // Built from a default record with the one field set, so the comparison also fails if the save
  // altered any other field.
  AnalyticsRecord expected;
  expected.notice_shown = true;
  EXPECT_EQ(settings->stored(), expected);
  EXPECT_EQ(store.load(), expected);
}

TEST(UsageStateStore, TwoChangesAtTheSameTimeBothStay) {
  auto settings = std::make_shared<testing::MemorySettings>();
  AnalyticsRecord stored;
  // Neither change below touches the id or the counter, so they show whether a save keeps the
  // fields it does not name.
  stored.analytics_id = "3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f";
  stored.counters.presses = 3;
  settings->put(stored);
  // Slow reads let the second change read before the first has written, unless they are serialised.
  settings->slow_reads(std::chrono::milliseconds(50));
  SettingsUsageStateStore store(settings);
  {
    // Each change is applied to the record as it was read. Had both read the seeded one, the later
    // write would drop either the version or the notice flag. The threads join at the closing
    // brace, so both saves have ended before `stored` is read.
    std::jthread reporter([&] { store.save([](AnalyticsRecord& record) { record.record_version("0.9.0"); }); });
    std::jthread notice([&] { store.save([](AnalyticsRecord& record) { record.notice_shown = true; }); });
  }
  auto after = settings->stored();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->last_version, "0.9.0");
  EXPECT_TRUE(after->notice_shown);
  EXPECT_EQ(after->analytics_id, stored.analytics_id);
  EXPECT_EQ(after->counters.presses, 3u);
}

TEST(UsageStateStore, AFailedSaveIsLoggedAndGivenBack) {
  support::log::ScopedCapture logs;
  auto settings = std::make_shared<testing::MemorySettings>();
  settings->fail_writes();
  SettingsUsageStateStore store(settings);
  auto saved = store.save([](AnalyticsRecord& record) { record.notice_shown = true; });
  ASSERT_FALSE(saved);
  // The caller gets the same error text that the log entry carries, so the failure shows in both
  // places.
  EXPECT_EQ(saved.error().to_string(), "Infrastructure error: store.json is read-only");
  auto warnings = logs.find("Failed to save the Usage Analytics state", "desktop_lib::adapters::usage::store");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), "Infrastructure error: store.json is read-only");
  // Nothing at all, rather than a default record: the failed write left the settings as they were.
  EXPECT_EQ(settings->stored(), std::nullopt);
}

}  // namespace
}  // namespace korvel::desktop::adapters::usage
