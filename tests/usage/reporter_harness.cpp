/*
 * Wires a reporter and the state of its task to the fakes, starts the task on the harness's
 * runtime, and offers waits with a limit so that a stuck task fails a test instead of hanging it.
 * The reporter and the task meet through the shared channel, store, exit deadline and pending
 * state.
 */
#include "usage/reporter_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace korvel::usage::testing {

domain::AnalyticsRecord settled_record() {
  // The version must equal the one the constructor puts in the platform, or the record would no
  // longer be from the same version.
  domain::AnalyticsRecord record;
  record.analytics_id = test_analytics_id;
  record.last_version = "0.9.0";
  record.last_heartbeat = "2026-03-09";
  return record;
}

ReporterHarness::ReporterHarness(HarnessOptions options)
    : inventory(std::make_shared<FixedInventory>(options.known_plugins)) {
  settings->put(options.stored);
  state = std::make_shared<UsageReporterState>();
  state->analytics_id = test_analytics_id;
  state->platform = UsagePlatform{"0.9.0", "Linux", "x86_64", "12 (6.1.0-18-amd64)", "en-US", std::nullopt};
  auto store = std::make_shared<SettingsUsageStateStore>(settings, blocking.get_executor());
  state->store = store;
  // Without a collector the sender stays unset.
  if (options.collector) {
    state->sender = std::make_shared<CurlUsageSender>(options.refused ? FakeCollector::closed_url() : collector.url(),
                                                      blocking.get_executor(), options.send_timeout);
  }
  state->inventory = inventory;
  state->clock = clock;
  state->calendar = calendar;
  state->utc = utc;
  state->ticker = ticker;
  state->exit = std::make_shared<ExitDeadline>(options.exit_limit,
                                               options.exit_on_test_clock ? clock : std::shared_ptr<ManualClock>());
  state->enabled = options.enabled;
  reporter = std::make_shared<UsageReporter>(test_analytics_id, channel, store, state->exit, state->pending);
}

ReporterHarness::~ReporterHarness() {
  reporter.reset();
  // The wait is bounded; a task still running after 15 seconds is abandoned when the runtime
  // stops.
  if (task_) task_->wait_for(std::chrono::seconds(15));
  // The runtime's threads end here, before any pool is destroyed: one of them could otherwise still
  // hand a send to the blocking pool while it goes. Then the collector stops (a request it holds
  // then ends) and the blocking pool is joined.
  runtime.stop();
  runtime.join();
}

void ReporterHarness::start() {
  task_.emplace(boost::asio::co_spawn(runtime, run_usage_reporter(state, channel), boost::asio::use_future));
}

bool ReporterHarness::shutdown(std::chrono::milliseconds limit) {
  // After a time-out the coroutine keeps running, since dropping this future does not wait for it.
  auto answered = boost::asio::co_spawn(runtime, reporter->shutdown(), boost::asio::use_future);
  return answered.wait_for(limit) == std::future_status::ready;
}

bool ReporterHarness::ended(std::chrono::milliseconds limit) {
  // Also false when start() was never called. Waiting does not consume the future, so a test may
  // ask again.
  return task_ && task_->wait_for(limit) == std::future_status::ready;
}

std::vector<nlohmann::json> ReporterHarness::bodies() const {
  std::vector<nlohmann::json> bodies;
  for (const auto& request : collector.requests()) bodies.push_back(nlohmann::json::parse(request.body));
  return bodies;
}

}  // namespace korvel::usage::testing
