/*
 * Supplies the time side of usage reporting: the local date, a periodic tick, a deadline for exit,
 * text forms of times and dates, and the delay between retries. The deadline is the part with
 * shared state: watches may be made before or after it is started, and a mutex guards the fixed
 * time and the list of those still waiting. A watch made early is armed by the start, a later one
 * at once. The remaining functions are plain conversions that keep no state.
 */
#include "usage/clock.hpp"

#include <ctime>
#include <limits>
#include <utility>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace korvel::usage {

namespace asio = boost::asio;
using asio::awaitable;
using std::chrono::steady_clock;

std::chrono::year_month_day LocalUsageCalendar::today() const {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // The C fields count years from 1900 and months from 0, so 125 and 0 mean January 2025.
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

// The first tick is due at construction, so the first wait ends at once instead of after a period.
IntervalTicker::IntervalTicker(asio::any_io_executor executor, steady_clock::duration period)
    : timer_(std::move(executor)), period_(period), next_(steady_clock::now()) {}

awaitable<void> IntervalTicker::next_tick() {
  timer_.expires_at(next_);
  co_await timer_.async_wait(asio::use_awaitable);
  // A tick missed while the task was busy is caught up once, then the period starts anew.
  next_ += period_;
  const auto now = steady_clock::now();
  // With a period of 10 s and a tick due at 10, a call at 35 returns at once; the next due time
  // would be 20, already past, so it becomes 45. A call at 15 keeps the due time of 20.
  if (next_ < now) next_ = now + period_;
}

// Held by the caller through a shared_ptr, while the deadline and the timer's handler keep only
// weak references. Dropping the last owner destroys the timer and so cancels the wait.
class ExitDeadline::Watch : public std::enable_shared_from_this<ExitDeadline::Watch> {
 public:
  Watch(const asio::any_io_executor& executor, std::shared_ptr<const UsageClock> clock, std::function<void()> give_up)
      : timer_(executor), clock_(std::move(clock)), give_up_(std::move(give_up)) {}

  // Called once: by `watch` when the deadline is fixed already, else by `start`. The timer waits for
  // what is left of the time on the deadline's clock, and looks at that clock again when it fires.
  void arm(steady_clock::time_point deadline) {
    timer_.expires_after(deadline - clock_->now());
    timer_.async_wait([weak = weak_from_this(), deadline](const boost::system::error_code& ec) {
      if (ec) return;
      // The lock keeps the watch alive while its callback runs, even if the callback drops the
      // caller's pointer.
      auto watch = weak.lock();
      if (!watch) return;
      if (watch->clock_->now() < deadline) {
        watch->arm(deadline);
      } else {
        watch->give_up_();
      }
    });
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<const UsageClock> clock_;
  std::function<void()> give_up_;
};

// A null clock stands for the system's.
ExitDeadline::ExitDeadline(steady_clock::duration limit, std::shared_ptr<const UsageClock> clock)
    : limit_(limit), clock_(clock ? std::move(clock) : std::make_shared<const SystemUsageClock>()) {}

// Only the first call fixes the deadline; later ones change nothing.
void ExitDeadline::start() {
  std::vector<std::shared_ptr<Watch>> armed;
  steady_clock::time_point deadline;
  {
    std::lock_guard lock(mutex_);
    if (deadline_) return;
    deadline_ = clock_->now() + limit_;
    deadline = *deadline_;
    for (const auto& weak : waiting_) {
      // The strong pointers keep these watches alive until they are armed, which happens after the
      // mutex is released.
      if (auto watch = weak.lock()) armed.push_back(std::move(watch));
    }
    waiting_.clear();
  }
  for (const auto& watch : armed) watch->arm(deadline);
}

// False until the deadline is started; the exact moment of the deadline counts as passed.
bool ExitDeadline::has_passed() const {
  std::lock_guard lock(mutex_);
  return deadline_ && clock_->now() >= *deadline_;
}

std::shared_ptr<ExitDeadline::Watch> ExitDeadline::watch(const asio::any_io_executor& executor,
                                                         std::function<void()> give_up) {
  auto watch = std::make_shared<Watch>(executor, clock_, std::move(give_up));
  std::optional<steady_clock::time_point> deadline;
  {
    // Reading the deadline and joining the list happen under one lock, so a start cannot slip in
    // between: either it finds this watch in the list, or the deadline is seen here and the watch
    // is armed below.
    std::lock_guard lock(mutex_);
    deadline = deadline_;
    if (!deadline) {
      // Watches dropped before any start are cleared out here, so the list does not grow with
      // them.
      std::erase_if(waiting_, [](const std::weak_ptr<Watch>& weak) { return weak.expired(); });
      waiting_.push_back(watch);
    }
  }
  if (deadline) watch->arm(*deadline);
  return watch;
}

std::string usage_timestamp(std::chrono::system_clock::time_point time) {
  // Rounding down keeps the milliseconds from 0 to 999 even before 1970: one millisecond before
  // the epoch gives second -1 and 999, written 1969-12-31T23:59:59.999Z.
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, (millis - seconds).count());
}

std::string calendar_text(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::optional<std::chrono::year_month_day> parse_calendar_text(std::string_view text) {
  // The length is tested first, so the fixed positions read here and below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<unsigned> {
    unsigned value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4);
  auto month = number(5, 2);
  auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                   std::chrono::day(*day)};
  // Refuses dates the calendar does not have: 2023-02-29 fails, 2024-02-29 passes.
  if (!date.ok()) return std::nullopt;
  return date;
}

// Doubles from 10 seconds: 0 or 1 attempts give 10, 2 give 20, 5 give 160, and from 6 on it stays
// at 300.
std::chrono::seconds retry_delay(std::uint32_t attempts) {
  const std::uint32_t exponent = attempts == 0 ? 0 : attempts - 1;
  // Shifting a 32-bit value by 32 or more is undefined, so large exponents take the greatest value
  // instead, which leads to the cap.
  const std::uint32_t power = exponent >= 32 ? std::numeric_limits<std::uint32_t>::max() : (1u << exponent);
  if (power < 31) return std::chrono::seconds(10 * power);
  return std::chrono::seconds(300);
}

}  // namespace korvel::usage
