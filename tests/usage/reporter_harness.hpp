#pragma once
// One reporter task over the fakes, on a runtime and a blocking pool of its own; the test steps its
// ticks and reads what the collector and the settings store got.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "usage/reporter.hpp"
#include "usage/usage_fakes.hpp"

namespace korvel::usage::testing {

inline const std::string test_analytics_id = "3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f";

struct HarnessOptions {
  bool enabled = true;
  std::optional<domain::AnalyticsRecord> stored{};
  // False: no collector is set.
  bool collector = true;
  // Send to a port where nothing listens.
  bool refused = false;
  std::chrono::milliseconds exit_limit{2000};
  // The exit deadline read on the harness's clock, which only the test moves, instead of real time.
  bool exit_on_test_clock = false;
  std::chrono::milliseconds send_timeout{10000};
  std::set<std::string> known_plugins{};
};

// A record stored by an earlier run of the same version that sent today's heartbeat already.
domain::AnalyticsRecord settled_record();

class ReporterHarness {
 public:
  explicit ReporterHarness(HarnessOptions options = {});
  ~ReporterHarness();

  // Runs the task; `tick` then steps it.
  void start();
  bool tick() { return ticker->tick(); }
  // Asks for the exit flush and waits for its answer; false when it did not come within `limit`.
  bool shutdown(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The task has ended (within the limit).
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<nlohmann::json> bodies() const;

  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  std::shared_ptr<FixedInventory> inventory;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SetCalendar> calendar = std::make_shared<SetCalendar>();
  std::shared_ptr<SetUtcClock> utc = std::make_shared<SetUtcClock>();
  std::shared_ptr<StepTicker> ticker = std::make_shared<StepTicker>();
  std::shared_ptr<UsageReporterState> state;
  support::async::Channel<UsageMessage> channel;
  std::shared_ptr<UsageReporter> reporter;

  boost::asio::thread_pool runtime{2};
  boost::asio::thread_pool blocking{2};
  // Declared after the pools so that it stops first: a request it keeps waiting then ends at once.
  FakeCollector collector;

 private:
  std::optional<std::future<void>> task_;
};

}  // namespace korvel::usage::testing
