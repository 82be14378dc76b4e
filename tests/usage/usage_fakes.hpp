#pragma once
// What the usage reporter's tests put around it: a settings store in memory, an inventory with a
// fixed deck, clocks and a calendar the test sets, a ticker the test steps, and a collector on
// 127.0.0.1 that answers as scripted and keeps every request it got.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "usage/reporter.hpp"
#include "domain/ports/settings_store.hpp"

namespace korvel::usage::testing {

class MemorySettings final : public domain::SettingsStore {
 public:
  std::optional<domain::DevelopmentLinksRecord> read_development_links() const override { return std::nullopt; }
  domain::Result<void> write_development_links(domain::DevelopmentLinksRecord) override { return {}; }
  std::optional<domain::AnalyticsRecord> read_analytics() const override;
  domain::Result<void> store_analytics(domain::AnalyticsRecord record) override;

  void put(std::optional<domain::AnalyticsRecord> record);
  std::optional<domain::AnalyticsRecord> stored() const;
  int writes() const;
  // Every later write fails.
  void fail_writes();
  // The next `count` writes fail.
  void fail_next_writes(int count);
  // Reads wait this long before they answer (to let two changes overlap).
  void slow_reads(std::chrono::milliseconds pause);
  // Writes wait until `release_writes`, as a save waiting on a slow disk does.
  void hold_writes();
  void release_writes();
  // Every write asks `on_forbidden_thread`; the writes it said yes to are counted.
  void watch_writes(std::function<bool()> on_forbidden_thread);
  int writes_on_forbidden_thread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::optional<domain::AnalyticsRecord> record_;
  int writes_ = 0;
  bool fail_ = false;
  int failures_left_ = 0;
  bool held_ = false;
  std::chrono::milliseconds pause_{0};
  std::function<bool()> forbidden_;
  int forbidden_writes_ = 0;
};

class FixedInventory final : public UsageInventory {
 public:
  FixedInventory(std::set<std::string> known = {}, DeckInventory deck = {})
      : known_(std::move(known)), deck_(std::move(deck)) {}
  boost::asio::awaitable<DeckInventory> count() override {
    ++counts;
    co_return deck_;
  }
  bool is_known_plugin(std::string_view id) const override { return known_.contains(std::string(id)); }

  std::atomic<int> counts{0};

 private:
  std::set<std::string> known_;
  DeckInventory deck_;
};

class ManualClock final : public UsageClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

class SetCalendar final : public UsageCalendar {
 public:
  std::chrono::year_month_day today() const override {
    std::lock_guard lock(mutex_);
    return today_;
  }
  void set(std::chrono::year_month_day day) {
    std::lock_guard lock(mutex_);
    today_ = day;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::year_month_day today_{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(9)};
};

class SetUtcClock final : public UsageUtcClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void set(std::chrono::system_clock::time_point at) {
    std::lock_guard lock(mutex_);
    now_ = at;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_{};
};

// Ticks only when the test says so; `tick` returns once the tick was handled and the task waits again.
class StepTicker final : public UsageTicker {
 public:
  boost::asio::awaitable<void> next_tick() override;
  // False when the tick was not handled within the limit.
  bool tick(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  support::async::Channel<int> ticks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t waits_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t waits_at_consume_ = 0;
};

struct CollectorAnswer {
  int status = 200;
  std::chrono::milliseconds delay{0};
  // Reads the request and never answers.
  bool silent = false;
  // Sent as the answer's Location header when not empty.
  std::string location{};
};

struct CollectedRequest {
  std::string method;
  std::string path;
  // Names lower-cased, in the order sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class FakeCollector {
 public:
  FakeCollector();
  ~FakeCollector();
  FakeCollector(const FakeCollector&) = delete;
  FakeCollector& operator=(const FakeCollector&) = delete;

  // "http://127.0.0.1:<port>/v1/batch"
  std::string url() const;
  // An address on 127.0.0.1 where nothing listens.
  static std::string closed_url();
  // The answers to the next requests, in order; every request after them gets 200.
  void script(std::vector<CollectorAnswer> answers);
  std::vector<CollectedRequest> requests() const;
  // The "event" of every event of every request, in order.
  std::vector<std::string> event_names() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void accept_loop();
  void serve(int connection);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<CollectorAnswer> answers_;
  std::vector<CollectedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace korvel::usage::testing
