#pragma once
// The reporter's time: the monotonic clock of its retry schedule and exit deadline, the local
// calendar of its daily heartbeat, the UTC clock its events are stamped with, its 60-second
// ticker, and the texts and schedule made of them. Each is an interface so that tests set the time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korvel::usage {

// The monotonic instant, for the retry deadline.
class UsageClock {
 public:
  virtual ~UsageClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// Today's date in the local time zone, for the daily heartbeat.
class UsageCalendar {
 public:
  virtual ~UsageCalendar() = default;
  virtual std::chrono::year_month_day today() const = 0;
};

// The UTC time an event is queued at.
class UsageUtcClock {
 public:
  virtual ~UsageUtcClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The reporter's period: the first tick is due at once, then one every 60 seconds.
class UsageTicker {
 public:
  virtual ~UsageTicker() = default;
  // Cancelling a wait loses no tick.
  virtual boost::asio::awaitable<void> next_tick() = 0;
};

class SystemUsageClock final : public UsageClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

class LocalUsageCalendar final : public UsageCalendar {
 public:
  std::chrono::year_month_day today() const override;
};

class SystemUtcClock final : public UsageUtcClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

class IntervalTicker final : public UsageTicker {
 public:
  IntervalTicker(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration period);
  boost::asio::awaitable<void> next_tick() override;

 private:
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
};

// The end of the exit flush's time, fixed when the shutdown is asked for; shared by the handle
// (which fixes it) and the task (whose sends give up when it passes).
class ExitDeadline {
 public:
  class Watch;

  // The deadline is read on `clock` (the system's monotonic clock when none is given).
  explicit ExitDeadline(std::chrono::steady_clock::duration limit = std::chrono::seconds(2),
                        std::shared_ptr<const UsageClock> clock = nullptr);

  // The first call fixes the deadline at now plus the limit.
  void start();
  bool has_passed() const;
  // Calls `give_up` once, on `executor`, when the deadline is fixed and has passed, unless the
  // returned watch is gone by then. The deadline may be fixed later, from any thread.
  std::shared_ptr<Watch> watch(const boost::asio::any_io_executor& executor, std::function<void()> give_up);

 private:
  std::chrono::steady_clock::duration limit_;
  std::shared_ptr<const UsageClock> clock_;
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // The watches made before the deadline was fixed.
  std::vector<std::weak_ptr<Watch>> waiting_;
};

// "2026-03-09T14:05:07.123Z"
std::string usage_timestamp(std::chrono::system_clock::time_point time);
// "2026-03-09", and back (nothing for any other text).
std::string calendar_text(std::chrono::year_month_day day);
std::optional<std::chrono::year_month_day> parse_calendar_text(std::string_view text);
// 10, 20, 40, 80, 160 seconds for the first five failed attempts, then 300.
std::chrono::seconds retry_delay(std::uint32_t attempts);

}  // namespace korvel::usage
