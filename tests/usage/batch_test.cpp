// The queue and the body of a request: bounded queue, the exact bytes of a batch, and one flush
// sending a long queue in batches of at most 100.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "usage/reporter.hpp"
#include "usage/usage_fakes.hpp"
#include "test_support/slowdown.hpp"

namespace korvel::usage {
namespace {

using namespace std::chrono;
using nlohmann::json;

// The 1,001st push drops the oldest event, e0, which leaves e1 to e1000.
TEST(UsageQueue, KeepsTheNewestThousand) {
  UsageQueue queue;
  for (int i = 0; i < 1001; ++i) queue.push(UsageEventRecord{fmt::format("e{}", i)}, system_clock::time_point{});
  ASSERT_EQ(queue.size(), 1000u);
  EXPECT_EQ(queue.events().front().name, "e1");
  EXPECT_EQ(queue.events().back().name, "e1000");
}

// Holds just what building a batch needs: id, platform and a UTC clock that stands still. FlushRun
// adds the sender, store, clock and exit deadline that a flush uses.
std::shared_ptr<UsageReporterState> fixed_state() {
  auto state = std::make_shared<UsageReporterState>();
  state->analytics_id = "3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f";
  state->platform = UsagePlatform{"0.9.0", "Linux", "x86_64", std::nullopt, "en-US", std::nullopt};
  auto utc = std::make_shared<testing::SetUtcClock>();
  utc->set(sys_days(year(2026) / 3 / 9) + hours(14) + minutes(5) + seconds(7));
  state->utc = utc;
  return state;
}

// The `$set` of app_started was built from the platform when the event was made, so it has no
// screen. The common properties are merged in when the batch is built, so both events carry the
// screen set later. An event's own property wins over the common one, as "os":"own" shows.
TEST(UsageBatch, ExactBytesForAFixedState) {
  auto state = fixed_state();
  queue_usage_event(*state, UsageTaxonomy::app_started(state->platform));
  queue_usage_event(*state, UsageEventRecord{"custom"}.with_property("os", "own"));
  // Known only after both were queued, sent with both.
  state->platform.screen = "1920x1080@1.5";
  const std::string expected =
            R"({"env":"prod","events":[)"
            R"({"distinct_id":"3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f","event":"app_started","properties":{)"
            R"("$set":{"app_version":"0.9.0","arch":"x86_64","locale":"en-US","os":"Linux","os_version":null},)"
            R"("$set_once":{"first_app_version":"0.9.0"},)"
            R"("app_version":"0.9.0","arch":"x86_64","locale":"en-US","os":"Linux","os_version":null,)"
            R"("screen":"1920x1080@1.5"},"timestamp":"2026-03-09T14:05:07.000Z"},)"
            R"({"distinct_id":"3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f","event":"custom","properties":{)"
            R"("app_version":"0.9.0","arch":"x86_64","locale":"en-US","os":"own","os_version":null,)"
            R"("screen":"1920x1080@1.5"},"timestamp":"2026-03-09T14:05:07.000Z"}]})";
  // The encoder and the JSON builder must agree byte for byte, key order included. Neither takes
  // events out of the queue, which still holds both at the end.
  EXPECT_EQ(encode_usage_batch(*state, 2), expected);
  EXPECT_EQ(build_usage_batch(*state, 2).dump(), expected);
  EXPECT_EQ(build_usage_batch(*state, 1)["events"].size(), 1u);
  EXPECT_EQ(json::parse(encode_usage_batch(*state, 1)), build_usage_batch(*state, 1));
  EXPECT_EQ(state->queue.size(), 2u);
}

TEST(UsageBatch, InvalidTextFromADeviceIsReplacedNotThrownOn) {
  auto state = fixed_state();
  // The byte 0xFF is not valid in UTF-8, and nlohmann's dump() throws on such text by default. The
  // body must instead hold U+FFFD, the bytes EF BF BD, in its place.
  queue_usage_event(*state, UsageEventRecord{"client_added"}.with_property("device_type", "ph\xff" "one"));
  std::string body = encode_usage_batch(*state, 1);
  EXPECT_NE(body.find("\"device_type\":\"ph\xef\xbf\xbdone\""), std::string::npos) << body;
}

// Runs the real sender and store against a fake collector and in-memory settings. The retry clock
// moves only when a test advances it, so no test waits out a back-off. The pools are declared
// first and so destroyed last, after the state whose sender and store hold the blocking pool's
// executor.
struct FlushRun {
  boost::asio::thread_pool runtime{1};
  boost::asio::thread_pool blocking{1};
  testing::FakeCollector collector;
  std::shared_ptr<testing::MemorySettings> settings = std::make_shared<testing::MemorySettings>();
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::shared_ptr<UsageReporterState> state = fixed_state();

  FlushRun() {
    state->sender = std::make_shared<CurlUsageSender>(collector.url(), blocking.get_executor());
    state->store = std::make_shared<SettingsUsageStateStore>(settings, blocking.get_executor());
    state->clock = clock;
    state->exit = std::make_shared<ExitDeadline>();
  }
  // Blocks the test thread until the flush is over, so the checks after it see its final state. An
  // exception from the flush is rethrown here; its result is dropped.
  void flush() { boost::asio::co_spawn(runtime, flush_batch(state), boost::asio::use_future).get(); }
};

TEST(UsageFlush, SendsALongQueueInBatchesOfAHundred) {
  FlushRun run;
  for (int i = 0; i < 250; ++i) queue_usage_event(*run.state, UsageEventRecord{"board_created"});
  run.flush();
  std::vector<std::size_t> sizes;
  for (const auto& request : run.collector.requests()) sizes.push_back(json::parse(request.body)["events"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_TRUE(run.state->queue.empty());
}

// The script holds one answer, the 500; the requests after it succeed. The first flush stops at
// that failure and sets a deadline 10 seconds ahead. A flush at 9 seconds sends nothing, and one
// at exactly 10 seconds sends all three batches, which makes 1 + 3 = 4 requests and clears the
// retry state.
TEST(UsageFlush, AFailedFirstSendKeepsEverythingUntilTheDeadline) {
  FlushRun run;
  run.collector.script({{.status = 500}});
  for (int i = 0; i < 250; ++i) queue_usage_event(*run.state, UsageEventRecord{"board_created"});
  run.flush();
  EXPECT_EQ(run.collector.requests().size(), 1u);
  EXPECT_EQ(run.state->queue.size(), 250u);
  EXPECT_EQ(run.state->attempts, 1u);
  EXPECT_EQ(run.state->retry_deadline, run.clock->now() + seconds(10));
  run.clock->advance(seconds(9));
  run.flush();
  EXPECT_EQ(run.collector.requests().size(), 1u);
  run.clock->advance(seconds(1));
  run.flush();
  EXPECT_EQ(run.collector.requests().size(), 4u);
  EXPECT_EQ(run.state->attempts, 0u);
  EXPECT_FALSE(run.state->retry_deadline);
}

// The first 100 events leave the queue when they are delivered, and the 503 keeps the other 150.
// The later flush sends these as 100 and 50, so the collector sees the failed hundred twice.
TEST(UsageFlush, AFailureInTheMiddleStopsTheFlushBeforeTheBatchAfterIt) {
  FlushRun run;
  run.collector.script({{.status = 200}, {.status = 503}});
  for (int i = 0; i < 250; ++i) queue_usage_event(*run.state, UsageEventRecord{"board_created"});
  run.flush();
  EXPECT_EQ(run.state->queue.size(), 150u);
  EXPECT_EQ(run.state->attempts, 1u);
  EXPECT_EQ(run.state->retry_deadline, run.clock->now() + seconds(10));
  // The first batch after the deadline is the one that failed, then the rest.
  run.clock->advance(seconds(10));
  run.flush();
  std::vector<std::size_t> sizes;
  for (const auto& request : run.collector.requests()) sizes.push_back(json::parse(request.body)["events"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 100, 50}));
  EXPECT_TRUE(run.state->queue.empty());
}

TEST(UsageFlush, AnExitGivenUpOnInTheMiddleKeepsOnlyWhatWasNotDelivered) {
  FlushRun run;
  // Long enough for the first batch to be delivered, in a sanitizer's build too; the silent second
  // one is given up when it passes.
  run.state->exit = std::make_shared<ExitDeadline>(test::slowed(std::chrono::milliseconds(300)));
  run.state->exit->start();
  run.collector.script({{.status = 200}, {.silent = true}});
  for (int i = 0; i < 250; ++i) queue_usage_event(*run.state, UsageEventRecord{"board_created"});
  // Spawned directly instead of through flush(), because the test needs the result: false when the
  // exit deadline cut the flush short.
  const bool finished = boost::asio::co_spawn(run.runtime, flush_batch(run.state), boost::asio::use_future).get();
  EXPECT_FALSE(finished);
  EXPECT_EQ(run.collector.requests().size(), 2u);
  EXPECT_EQ(run.state->queue.size(), 150u);
}

// The flag is stored before either flush. Delivering board_created must leave it set; otherwise a
// switch-off still owed to the collector would be forgotten. Only the batch with
// analytics_disabled clears it.
TEST(UsageFlush, ADeliveredSwitchOffClearsTheOwedFlagAndOtherBatchesDoNot) {
  FlushRun run;
  domain::AnalyticsRecord owed;
  owed.disabled_undelivered = true;
  run.settings->put(owed);
  queue_usage_event(*run.state, UsageEventRecord{"board_created"});
  run.flush();
  EXPECT_TRUE(run.settings->stored()->disabled_undelivered);
  queue_usage_event(*run.state, UsageTaxonomy::analytics_disabled());
  run.flush();
  EXPECT_FALSE(run.settings->stored()->disabled_undelivered);
}

}  // namespace
}  // namespace korvel::usage
