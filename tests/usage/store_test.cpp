// The usage state in the settings store: defaults, changes that keep what they do not name, two
// changes at the same time, a failed save, a new id whose first write failed, and a save that
// waits on the file without holding the runtime.
#include "usage/store.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "usage/usage_fakes.hpp"
#include "support/log/capture.hpp"

namespace korvel::usage {
namespace {

using domain::AnalyticsRecord;

struct StoreRun {
  std::shared_ptr<testing::MemorySettings> settings = std::make_shared<testing::MemorySettings>();
  // One runtime thread: a save that held it would hold everything else on the runtime too.
  boost::asio::thread_pool runtime{1};
  boost::asio::thread_pool blocking{2};
  SettingsUsageStateStore store{settings, blocking.get_executor()};

  ~StoreRun() {
    runtime.join();
    blocking.join();
  }

  std::future<domain::Result<void>> start_save(AnalyticsChange change) {
    return boost::asio::co_spawn(runtime, store.save(std::move(change)), boost::asio::use_future);
  }
  domain::Result<void> save(AnalyticsChange change) { return start_save(std::move(change)).get(); }
};

TEST(UsageStateStore, NothingStoredLoadsTheDefaultAndAChangeWritesAWholeRecord) {
  StoreRun run;
  EXPECT_EQ(run.store.load(), AnalyticsRecord{});
  ASSERT_TRUE(run.save([](AnalyticsRecord& record) { record.notice_shown = true; }));
  AnalyticsRecord expected;
  expected.notice_shown = true;
  EXPECT_EQ(run.settings->stored(), expected);
  EXPECT_EQ(run.store.load(), expected);
}

TEST(UsageStateStore, TwoChangesAtTheSameTimeBothStay) {
  StoreRun run;
  AnalyticsRecord stored;
  stored.analytics_id = "3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f";
  stored.counters.presses = 3;
  run.settings->put(stored);
  // Slow reads let the second change read before the first has written, unless they are serialised.
  run.settings->slow_reads(std::chrono::milliseconds(50));
  auto reporter = run.start_save([](AnalyticsRecord& record) { record.record_version("0.9.0"); });
  auto notice = run.start_save([](AnalyticsRecord& record) { record.notice_shown = true; });
  ASSERT_TRUE(reporter.get());
  ASSERT_TRUE(notice.get());
  auto after = run.settings->stored();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->last_version, "0.9.0");
  EXPECT_TRUE(after->notice_shown);
  EXPECT_EQ(after->analytics_id, stored.analytics_id);
  EXPECT_EQ(after->counters.presses, 3u);
}

TEST(UsageStateStore, AFailedSaveIsLoggedAndGivenBack) {
  support::log::ScopedCapture logs;
  StoreRun run;
  run.settings->fail_writes();
  auto saved = run.save([](AnalyticsRecord& record) { record.notice_shown = true; });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "Infrastructure error: store.json is read-only");
  auto warnings = logs.find("Failed to save the Usage Analytics state", "desktop_lib::adapters::usage::store");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), "Infrastructure error: store.json is read-only");
  EXPECT_EQ(run.settings->stored(), std::nullopt);
}

TEST(UsageStateStore, ANewIdWhoseFirstWriteFailedIsWrittenWithTheNextSaveThatSucceeds) {
  support::log::ScopedCapture logs;
  StoreRun run;
  const std::string id = "9b2f7c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f";
  run.settings->fail_next_writes(2);
  ASSERT_FALSE(run.store.store_new_id_now(id));
  EXPECT_EQ(run.settings->stored(), std::nullopt);
  // The next save fails as well; the one after takes the id along with its own change.
  ASSERT_FALSE(run.save([](AnalyticsRecord& record) { record.record_version("0.9.0"); }));
  ASSERT_TRUE(run.save([](AnalyticsRecord& record) { record.notice_shown = true; }));
  AnalyticsRecord expected;
  expected.analytics_id = id;
  expected.notice_shown = true;
  EXPECT_EQ(run.settings->stored(), expected);
  EXPECT_EQ(logs.find("Failed to save the Usage Analytics state", "desktop_lib::adapters::usage::store").size(), 2u);
  // Once written it is not written again: a change of the id stored since then stays.
  AnalyticsRecord replaced = expected;
  replaced.analytics_id = "another id";
  run.settings->put(replaced);
  ASSERT_TRUE(run.save([](AnalyticsRecord& record) { record.record_version("0.9.1"); }));
  EXPECT_EQ(run.settings->stored()->analytics_id, "another id");
}

TEST(UsageStateStore, ASaveWaitingOnTheFileLeavesTheRuntimeFree) {
  StoreRun run;
  run.settings->hold_writes();
  auto saved = run.start_save([](AnalyticsRecord& record) { record.notice_shown = true; });
  // The runtime's one thread still runs other work while the write waits.
  std::promise<void> ran;
  boost::asio::post(run.runtime, [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(saved.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  run.settings->release_writes();
  ASSERT_TRUE(saved.get());
  EXPECT_TRUE(run.settings->stored()->notice_shown);
}

}  // namespace
}  // namespace korvel::usage
