#pragma once
// The usage reporter: one long-lived task alone owns the queue of events, the day counters, the
// platform facts, the retry schedule and the switch. Everybody else holds a `UsageReporter`
// handle, whose every call is one send on a channel and never waits.
//
// The channel has no bound of its own, on purpose: its senders are the press path (a count per press
// and per action run) and the window, which must neither wait for the task nor have a count refused.
// What waits in it stays small: the task takes each message in memory (an event goes on into the
// queue below, which holds at most 1000 and drops the oldest), and it is away from the channel only
// while it awaits a flush (sent only when a collector address is set, each send within the sender's
// time limit), a count of the deck or a store write. Once the task has ended the channel is closed,
// and whatever is sent after is dropped.
//
// The task handles one message or one 60-second tick at a time, completely (a flush, a count of
// the deck, a store write, each awaited off the runtime's workers), before it takes the next. The
// exit flush ends within its limit (2 s) of the moment the shutdown was asked for, a send already
// under way at that moment included.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "desktop/adapters/usage/inventory.hpp"
#include "desktop/adapters/usage/sender.hpp"
#include "desktop/adapters/usage/store.hpp"
#include "desktop/adapters/usage/taxonomy.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/usage_record.hpp"
#include "support/async/channel.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::app_services {
struct AppServices;
}

namespace korvel::domain {
class PluginCatalog;
class SettingsStore;
}  // namespace korvel::domain

namespace korvel::desktop::adapters::usage {

struct UiClickMessage {
  std::string target{};
  std::string page{};
};

struct ScreenMessage {
  std::string screen{};
};

struct SetEnabledMessage {
  bool enabled = false;
};

struct ShutdownMessage {
  support::async::OneShotSender<bool> reply;
};

// The task's own ticker sends one per tick, and asks for the next tick once `handled` is answered.
struct TickMessage {
  support::async::OneShotSender<bool> handled;
};

using UsageMessage =
    std::variant<domain::UsageEvent, UiClickMessage, ScreenMessage, SetEnabledMessage, ShutdownMessage, TickMessage>;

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

struct QueuedUsageEvent {
  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::string timestamp{};
  std::string name{};
  nlohmann::json properties = nlohmann::json::object();
};

// First in, first out, at most 1000 long: a push beyond that drops the oldest event.
class UsageQueue {
 public:
  static constexpr std::size_t capacity = 1000;

  void push(UsageEventRecord record, std::chrono::system_clock::time_point now);
  void drop_front(std::size_t count);
  void clear() { events_.clear(); }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  const std::deque<QueuedUsageEvent>& events() const { return events_; }

 private:
  std::deque<QueuedUsageEvent> events_;
};

struct UsageReporterState {
  std::string analytics_id{};
  // The id was made in this run and is not stored yet: the first save of the state stores it.
  bool analytics_id_unsaved = false;
  UsagePlatform platform{};
  UsageQueue queue{};
  std::optional<std::chrono::steady_clock::time_point> retry_deadline{};
  std::string environment = "prod";
  std::shared_ptr<UsageStateStore> store{};
  // None when no collector is set: then nothing is ever sent.
  std::shared_ptr<UsageSender> sender{};
  std::shared_ptr<UsageInventory> inventory{};
  std::shared_ptr<UsageClock> clock{};
  std::shared_ptr<UsageCalendar> calendar{};
  std::shared_ptr<UsageUtcClock> utc{};
  std::shared_ptr<UsageTicker> ticker{};
  std::shared_ptr<ExitDeadline> exit{};
  domain::UsageCountersRecord counters{};
  std::optional<std::chrono::year_month_day> last_heartbeat_day{};
  std::uint32_t attempts = 0;
  bool enabled = true;
};

// The handle: the usage port of the services and what the front-end's commands call.
class UsageReporter final : public domain::UsagePort {
 public:
  UsageReporter(std::string analytics_id, support::async::Channel<UsageMessage> channel,
                std::shared_ptr<UsageStateStore> store, std::shared_ptr<ExitDeadline> exit);
  // The last handle gone closes the channel: the task runs its exit flush and ends.
  ~UsageReporter() override;
  UsageReporter(const UsageReporter&) = delete;
  UsageReporter& operator=(const UsageReporter&) = delete;

  // Never waits; dropped without a trace once the task has ended.
  void send(UsageMessage message) const;
  void record(domain::UsageEvent event) override;
  // A malformed click is logged ("Ignoring a malformed ui_click") and not sent.
  void track_ui_click(std::string target, std::string page) const;
  // Sends the screen as "1920x1080@1".
  void report_screen(std::uint32_t width, std::uint32_t height, double scale) const;
  // The analytics switch after every successful settings change, changed or not.
  void set_enabled(bool enabled) const;
  // The stored notice flag (false when nothing is stored); set through the store, on the blocking
  // pool, without the task.
  bool notice_shown() const;
  boost::asio::awaitable<domain::Result<void>> mark_notice_shown() const;
  const std::string& analytics_id() const { return analytics_id_; }
  // Asks for the exit flush and waits for its answer (or for the task's end).
  boost::asio::awaitable<void> shutdown() const;

 private:
  std::string analytics_id_;
  support::async::Channel<UsageMessage> channel_;
  std::shared_ptr<UsageStateStore> store_;
  std::shared_ptr<ExitDeadline> exit_;
};

// At most 64 bytes of two or more non-empty "."-separated parts of a-z, 0-9 and "-"; a page of 1
// to 64 bytes of the same characters.
bool is_valid_ui_click(std::string_view target, std::string_view page);
// Width "x" height "@" the scale in its shortest decimal form: 2560x1440@2, 1280x720@1.5.
std::string screen_text(std::uint32_t width, std::uint32_t height, double scale);
// "2026-03-09T14:05:07.123Z"
std::string usage_timestamp(std::chrono::system_clock::time_point time);
// "2026-03-09", and back (nothing for any other text).
std::string calendar_text(std::chrono::year_month_day day);
std::optional<std::chrono::year_month_day> parse_calendar_text(std::string_view text);
// 10, 20, 40, 80, 160 seconds for the first five failed attempts, then 300.
std::chrono::seconds retry_delay(std::uint32_t attempts);

// The body of one request: the first `count` queued events with the common properties of now.
nlohmann::json build_usage_batch(const UsageReporterState& state, std::size_t count);
// The same batch written as compact JSON, straight from the queue (what the flush sends), of the
// `count` queued events from the `first`. Text that is not valid UTF-8 (a device's texts) is
// replaced rather than refused.
std::string encode_usage_batch(const UsageReporterState& state, std::size_t count, std::size_t first = 0);
nlohmann::json encode_usage_events(const std::deque<QueuedUsageEvent>& events, std::size_t count,
                                   const nlohmann::json& common, const std::string& analytics_id);
void queue_usage_event(UsageReporterState& state, UsageEventRecord record);
// Sends batches of at most 100 until the queue is empty, the retry deadline lies ahead or a send
// fails. False when it gave up because the exit deadline passed.
boost::asio::awaitable<bool> flush_batch(std::shared_ptr<UsageReporterState> state);
boost::asio::awaitable<void> flush_on_exit(std::shared_ptr<UsageReporterState> state);

boost::asio::awaitable<void> run_usage_reporter(std::shared_ptr<UsageReporterState> state,
                                                support::async::Channel<UsageMessage> channel);

// The desktop set-up, in two steps. Before the service container exists: the platform facts, the
// analytics id (made when none is stored, and stored by the reporter's first save, on `blocking`
// like every later save: the set-up does not wait for the disk), the switch from the settings and
// the handle, which the container takes as its usage port. Messages sent meanwhile wait in the channel.
struct PreparedUsageReporter {
  std::shared_ptr<UsageReporter> reporter;
  std::shared_ptr<UsageReporterState> state;
  support::async::Channel<UsageMessage> channel;
};
PreparedUsageReporter prepare_usage_reporter(std::string app_version, std::shared_ptr<domain::SettingsStore> settings,
                                             bool enabled, boost::asio::any_io_executor blocking);
// Once the container exists: the inventory over it and the catalog, the collector client when an
// endpoint is given (see usage_collector_endpoint_from_environment), and the task on the runtime.
void spawn_usage_reporter(PreparedUsageReporter prepared, std::shared_ptr<const app_services::AppServices> services,
                          std::shared_ptr<const domain::PluginCatalog> catalog,
                          const boost::asio::any_io_executor& runtime, boost::asio::any_io_executor blocking,
                          std::optional<std::string> collector_endpoint);

}  // namespace korvel::desktop::adapters::usage
