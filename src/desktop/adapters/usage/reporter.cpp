#include "desktop/adapters/usage/reporter.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "app_services/app_services.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/settings_store.hpp"
#include "support/async/group.hpp"
#include "support/async/spawn.hpp"
#include "support/async/timeout.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"

namespace korvel::desktop::adapters::usage {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using std::chrono::steady_clock;

constexpr std::string_view reporter_target = "desktop_lib::adapters::usage::reporter";
constexpr std::size_t batch_limit = 100;
constexpr std::size_t flush_threshold = 50;
// Counts that may wait in the channel before the task is woken for them.
constexpr std::size_t counts_before_wake = 256;

bool is_name_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

void rethrow_unless_cancelled(const std::exception_ptr& failure) {
  if (failure && !support::async::is_cancellation(failure)) std::rethrow_exception(failure);
}

// What came of a sequence of requests: the outcomes in order, up to the first Retry.
struct SentBatches {
  std::vector<SendOutcome> outcomes;
  // The exit deadline passed before the sequence ended.
  bool gave_up = false;
};

// Calls `give_up` once the exit deadline has passed; none when the reporter has no deadline.
std::shared_ptr<ExitDeadline::Watch> watch_exit(const UsageReporterState& state, const asio::any_io_executor& executor,
                                                std::function<void()> give_up) {
  if (!state.exit) return nullptr;
  return state.exit->watch(executor, std::move(give_up));
}

awaitable<void> run_then_tell(awaitable<void> work, std::shared_ptr<support::async::OneShotSender<bool>> done) {
  co_await std::move(work);
  done->send(true);
}

// Waits for `work`, run as a task of its own, or for the exit deadline, whichever comes first; false
// when the deadline came first. The work goes on by itself then: what it leaves on the blocking pool
// runs when the pool gets to it (the program's stop joins the pool), nobody waiting for it.
awaitable<bool> ended_before_exit(const std::shared_ptr<UsageReporterState>& state, awaitable<void> work) {
  auto [reply, answer] = support::async::make_oneshot<bool>();
  auto settle = std::make_shared<support::async::OneShotSender<bool>>(std::move(reply));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::weak_ptr<support::async::OneShotSender<bool>> weak = settle;
  const std::shared_ptr<ExitDeadline::Watch> watch = watch_exit(*state, executor, [weak] {
    if (auto open = weak.lock()) open->send(false);
  });
  support::async::spawn_detached(executor, run_then_tell(std::move(work), std::move(settle)), "usage work");
  // Nothing: the work failed, which ended it too.
  const std::optional<bool> ended = co_await answer.receive();
  co_return ended != std::optional<bool>(false);
}

// How far the job of a sequence has come. Only a job that has begun to write reads the queue; one
// that the exit deadline overtakes before that is dropped: it writes nothing when it comes to run,
// and nobody waits for it.
enum class SequencePhase : std::uint8_t { queued, writing, dropped };

// Sends `count` batches one after another, written by `write` on the requests' own thread, unless
// the exit deadline passes first: the end of the sequence and the deadline race to settle one
// one-shot, and the later of the two finds it settled. A sequence given up on is abandoned as well,
// so that it leaves the blocking pool at once (the stop joins that pool); the outcomes that come
// after that go nowhere. A sequence whose job had not begun by then (the pool was busy with other
// work) is dropped and not waited for. One that had begun is waited for until it has ended: its
// writer reads the reporter's queue on the requests' thread, and may be writing the next body when
// the deadline passes, so the queue must not change before it is done (abandoned, that takes no
// longer than one body's writing).
awaitable<SentBatches> send_unless_exit(std::shared_ptr<UsageReporterState> state, std::size_t count,
                                        BodyWriter write) {
  struct Progress {
    std::mutex mutex;
    std::vector<SendOutcome> outcomes;
  };
  auto progress = std::make_shared<Progress>();
  auto phase = std::make_shared<std::atomic<SequencePhase>>(SequencePhase::queued);
  // Set once the deadline has passed: the sequence abandoned then may still end first, with a Retry.
  auto deadline_passed = std::make_shared<std::atomic<bool>>(false);
  auto [reply, answer] = support::async::make_oneshot<bool>();
  auto settle = std::make_shared<support::async::OneShotSender<bool>>(std::move(reply));
  // Settled by the sequence's end alone (or by its vanishing unfinished, which drops the sender).
  auto [end_reply, ended] = support::async::make_oneshot<bool>();
  auto end = std::make_shared<support::async::OneShotSender<bool>>(std::move(end_reply));
  // Weak: a sequence that vanishes unfinished drops the last owner, which ends the wait as well.
  std::weak_ptr<support::async::OneShotSender<bool>> weak = settle;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Abandoned before the wait is settled: a sequence found dropped then can no longer send anything.
  const std::shared_ptr<ExitDeadline::Watch> watch =
      watch_exit(*state, executor, [weak, deadline_passed, sender = state->sender] {
        deadline_passed->store(true);
        sender->abandon();
        if (auto open = weak.lock()) open->send(false);
      });
  BodyWriter guarded = [phase, write = std::move(write)](std::size_t index) {
    SequencePhase queued = SequencePhase::queued;
    if (index == 0 && !phase->compare_exchange_strong(queued, SequencePhase::writing)) return std::string();
    return write(index);
  };
  state->sender->send_batches(
      count, std::move(guarded),
      [progress](SendOutcome outcome) {
        std::lock_guard lock(progress->mutex);
        progress->outcomes.push_back(outcome);
      },
      [settle, end] {
        settle->send(true);
        end->send(true);
      });
  settle.reset();
  end.reset();
  const std::optional<bool> finished = co_await answer.receive();
  if (finished == false) {
    SequencePhase queued = SequencePhase::queued;
    if (!phase->compare_exchange_strong(queued, SequencePhase::dropped)) (void)co_await ended.receive();
  }
  SentBatches sent;
  {
    std::lock_guard lock(progress->mutex);
    sent.outcomes = progress->outcomes;
  }
  sent.gave_up = finished == false || deadline_passed->load();
  // A sequence that ended unfinished without the deadline (its pool went away) failed where it stopped.
  if (!finished && (sent.outcomes.empty() || sent.outcomes.back() != SendOutcome::Retry)) {
    sent.outcomes.push_back(SendOutcome::Retry);
  }
  co_return sent;
}

// Hands the ticker's ticks to the task, one message each, and asks for the next tick only once the
// task has handled this one (a tick missed meanwhile is the ticker's to catch up). Racing each
// receive against the ticker instead would start and cancel a timer wait per message: with a press
// counted per message, that cancellation (an exception through the wait) cost more than the press.
// The feed never ends by itself: once the channel is closed its ticks go nowhere, and the task's
// end cancels it. That cancellation ends the feed here, as a return: thrown on to the group, the
// exception would be released on another runtime thread than the one that made it, which
// ThreadSanitizer (blind to the standard library's reference count) reports at every exit, and
// the symbolising of each such report, even a suppressed one, holds up every thread's end for
// seconds on a loaded machine.
awaitable<void> feed_ticks(std::shared_ptr<UsageTicker> ticker, support::async::Channel<UsageMessage> channel) {
  try {
    for (;;) {
      co_await ticker->next_tick();
      auto [handled, answer] = support::async::make_oneshot<bool>();
      if (!channel.send(TickMessage{std::move(handled)})) continue;
      (void)co_await answer.receive();
    }
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
  }
}

awaitable<void> save_and_forget(std::shared_ptr<UsageStateStore> store, AnalyticsChange change) {
  auto saving = store->save(std::move(change));
  (void)co_await std::move(saving);
}

// Each save is awaited before the task goes on, so the saves reach the file in the order made; at
// the exit only until the deadline: a save still waiting for the blocking pool then is written when
// the pool gets to it.
awaitable<void> save_state(const std::shared_ptr<UsageReporterState>& state, AnalyticsChange change) {
  if (!state->store) co_return;
  auto saving = save_and_forget(state->store, std::move(change));
  (void)co_await ended_before_exit(state, std::move(saving));
}

awaitable<void> clear_disabled_undelivered(const std::shared_ptr<UsageReporterState>& state) {
  AnalyticsChange change = &domain::AnalyticsRecord::clear_disabled_undelivered;
  co_await save_state(state, std::move(change));
}

awaitable<void> start_task(std::shared_ptr<UsageReporterState> state) {
  domain::AnalyticsRecord record = state->store->load();
  const std::string version = state->platform.app_version;
  std::optional<std::string> previous;
  if (record.last_version && *record.last_version != version) previous = record.last_version;
  std::optional<std::string> new_id;
  if (state->analytics_id_unsaved) new_id = state->analytics_id;
  AnalyticsChange record_version = [version, new_id](domain::AnalyticsRecord& stored) {
    if (new_id) stored.analytics_id = *new_id;
    stored.record_version(version);
  };
  co_await save_state(state, std::move(record_version));
  if (state->enabled) {
    // The notice of an earlier switch-off is given up: analytics is on again.
    if (record.disabled_undelivered) co_await clear_disabled_undelivered(state);
    state->counters = record.counters;
    if (record.last_heartbeat) state->last_heartbeat_day = parse_calendar_text(*record.last_heartbeat);
    queue_usage_event(*state, UsageTaxonomy::app_started(state->platform));
    if (previous) queue_usage_event(*state, UsageTaxonomy::app_updated(*previous, version));
  } else if (record.disabled_undelivered) {
    // One try to deliver the switch-off owed from the last run; after it the notice is let go.
    queue_usage_event(*state, UsageTaxonomy::analytics_disabled());
    co_await flush_batch(state);
    state->queue.clear();
    co_await clear_disabled_undelivered(state);
  }
}

awaitable<void> set_enabled(std::shared_ptr<UsageReporterState> state, bool enabled) {
  if (enabled == state->enabled) co_return;
  state->enabled = enabled;
  if (enabled) {
    queue_usage_event(*state, UsageTaxonomy::analytics_enabled());
  } else {
    state->queue.clear();
    state->counters = {};
    AnalyticsChange mark = &domain::AnalyticsRecord::mark_disabled_undelivered;
    co_await save_state(state, std::move(mark));
    queue_usage_event(*state, UsageTaxonomy::analytics_disabled());
  }
  state->retry_deadline.reset();
  co_await flush_batch(state);
}

awaitable<void> handle_tick(std::shared_ptr<UsageReporterState> state) {
  if (state->enabled) {
    const auto today = state->calendar->today();
    if (!state->last_heartbeat_day || *state->last_heartbeat_day != today) {
      DeckInventory deck = co_await state->inventory->count();
      queue_usage_event(*state, UsageTaxonomy::heartbeat(state->counters, deck, *state->inventory));
      state->counters = {};
      state->last_heartbeat_day = today;
      AnalyticsChange heartbeat = [day = calendar_text(today)](domain::AnalyticsRecord& stored) {
        stored.record_heartbeat(day);
      };
      co_await save_state(state, std::move(heartbeat));
    }
  }
  co_await flush_batch(state);
}

// False once the task is to end (a shutdown was answered).
awaitable<bool> handle_message(std::shared_ptr<UsageReporterState> state, UsageMessage message) {
  if (auto* event = std::get_if<domain::UsageEvent>(&message)) {
    if (state->enabled) {
      auto record = UsageTaxonomy::describe(*event, state->counters, *state->inventory);
      if (record) queue_usage_event(*state, std::move(*record));
    }
  } else if (auto* click = std::get_if<UiClickMessage>(&message)) {
    if (state->enabled) queue_usage_event(*state, UsageTaxonomy::ui_click(std::move(click->target), std::move(click->page)));
  } else if (auto* screen = std::get_if<ScreenMessage>(&message)) {
    state->platform.screen = std::move(screen->screen);
  } else if (auto* switched = std::get_if<SetEnabledMessage>(&message)) {
    co_await set_enabled(state, switched->enabled);
  } else if (auto* shutdown = std::get_if<ShutdownMessage>(&message)) {
    co_await flush_on_exit(state);
    shutdown->reply.send(true);
    co_return false;
  }
  if (state->queue.size() >= flush_threshold) co_await flush_batch(state);
  co_return true;
}

// Nothing sent after the end reaches the task: the channel is closed and what waits in it dropped,
// which also answers a shutdown asked for too late.
void end_task(const support::async::Channel<UsageMessage>& channel) {
  channel.close();
  while (channel.try_receive()) {
  }
}

}  // namespace

std::chrono::year_month_day LocalUsageCalendar::today() const {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

IntervalTicker::IntervalTicker(asio::any_io_executor executor, steady_clock::duration period)
    : timer_(std::move(executor)), period_(period), next_(steady_clock::now()) {}

awaitable<void> IntervalTicker::next_tick() {
  timer_.expires_at(next_);
  co_await timer_.async_wait(asio::use_awaitable);
  // A tick missed while the task was busy is caught up once, then the period starts anew.
  next_ += period_;
  const auto now = steady_clock::now();
  if (next_ < now) next_ = now + period_;
}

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

ExitDeadline::ExitDeadline(steady_clock::duration limit, std::shared_ptr<const UsageClock> clock)
    : limit_(limit), clock_(clock ? std::move(clock) : std::make_shared<const SystemUsageClock>()) {}

void ExitDeadline::start() {
  std::vector<std::shared_ptr<Watch>> armed;
  steady_clock::time_point deadline;
  {
    std::lock_guard lock(mutex_);
    if (deadline_) return;
    deadline_ = clock_->now() + limit_;
    deadline = *deadline_;
    for (const auto& weak : waiting_) {
      if (auto watch = weak.lock()) armed.push_back(std::move(watch));
    }
    waiting_.clear();
  }
  for (const auto& watch : armed) watch->arm(deadline);
}

bool ExitDeadline::has_passed() const {
  std::lock_guard lock(mutex_);
  return deadline_ && clock_->now() >= *deadline_;
}

std::shared_ptr<ExitDeadline::Watch> ExitDeadline::watch(const asio::any_io_executor& executor,
                                                         std::function<void()> give_up) {
  auto watch = std::make_shared<Watch>(executor, clock_, std::move(give_up));
  std::optional<steady_clock::time_point> deadline;
  {
    std::lock_guard lock(mutex_);
    deadline = deadline_;
    if (!deadline) {
      std::erase_if(waiting_, [](const std::weak_ptr<Watch>& weak) { return weak.expired(); });
      waiting_.push_back(watch);
    }
  }
  if (deadline) watch->arm(*deadline);
  return watch;
}

void UsageQueue::push(UsageEventRecord record, std::chrono::system_clock::time_point now) {
  if (events_.size() >= capacity) events_.pop_front();
  events_.push_back(QueuedUsageEvent{usage_timestamp(now), std::move(record.name), std::move(record.properties)});
}

void UsageQueue::drop_front(std::size_t count) {
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(count, events_.size())));
}

UsageReporter::UsageReporter(std::string analytics_id, support::async::Channel<UsageMessage> channel,
                             std::shared_ptr<UsageStateStore> store, std::shared_ptr<ExitDeadline> exit)
    : analytics_id_(std::move(analytics_id)),
      channel_(std::move(channel)),
      store_(std::move(store)),
      exit_(std::move(exit)) {}

UsageReporter::~UsageReporter() {
  if (exit_) exit_->start();
  channel_.close();
}

void UsageReporter::send(UsageMessage message) const {
  if (std::holds_alternative<ShutdownMessage>(message) && exit_) exit_->start();
  channel_.send(std::move(message));
}

// The hot path of every producer: the event goes straight into the channel's own slot. A count
// (a press, an action run) waits there in its order without waking the task: what it changes shows
// only in the heartbeat, at the exit or after a switch, and each of those comes as a message of its
// own that wakes the task, which then takes the counts before it.
void UsageReporter::record(domain::UsageEvent event) {
  if (UsageTaxonomy::only_counts(event.kind)) {
    channel_.emplace_quietly(counts_before_wake, std::move(event));
  } else {
    channel_.emplace(std::move(event));
  }
}

void UsageReporter::track_ui_click(std::string target, std::string page) const {
  if (!is_valid_ui_click(target, page)) {
    KLOG(warn, "desktop_lib::adapters::usage", "Ignoring a malformed ui_click", {{"target", target}, {"page", page}});
    return;
  }
  send(UiClickMessage{std::move(target), std::move(page)});
}

void UsageReporter::report_screen(std::uint32_t width, std::uint32_t height, double scale) const {
  send(ScreenMessage{screen_text(width, height, scale)});
}

void UsageReporter::set_enabled(bool enabled) const { send(SetEnabledMessage{enabled}); }

bool UsageReporter::notice_shown() const { return store_->load().notice_shown; }

awaitable<domain::Result<void>> UsageReporter::mark_notice_shown() const {
  AnalyticsChange shown = [](domain::AnalyticsRecord& record) { record.notice_shown = true; };
  auto saving = store_->save(std::move(shown));
  co_return co_await std::move(saving);
}

awaitable<void> UsageReporter::shutdown() const {
  auto [reply, answer] = support::async::make_oneshot<bool>();
  send(ShutdownMessage{std::move(reply)});
  co_await answer.receive();
}

bool is_valid_ui_click(std::string_view target, std::string_view page) {
  if (target.size() > 64 || page.empty() || page.size() > 64) return false;
  if (!std::all_of(page.begin(), page.end(), is_name_byte)) return false;
  std::size_t parts = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = std::min(target.find('.', begin), target.size());
    const std::string_view part = target.substr(begin, end - begin);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_name_byte)) return false;
    ++parts;
    if (end == target.size()) break;
    begin = end + 1;
  }
  return parts >= 2;
}

std::string screen_text(std::uint32_t width, std::uint32_t height, double scale) {
  std::array<char, 400> digits{};
  auto written = std::to_chars(digits.data(), digits.data() + digits.size(), scale, std::chars_format::fixed);
  std::string_view scale_text = written.ec == std::errc() ? std::string_view(digits.data(), written.ptr) : "0";
  return fmt::format("{}x{}@{}", width, height, scale_text);
}

std::string usage_timestamp(std::chrono::system_clock::time_point time) {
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
  if (!date.ok()) return std::nullopt;
  return date;
}

std::chrono::seconds retry_delay(std::uint32_t attempts) {
  const std::uint32_t exponent = attempts == 0 ? 0 : attempts - 1;
  const std::uint32_t power = exponent >= 32 ? std::numeric_limits<std::uint32_t>::max() : (1u << exponent);
  if (power < 31) return std::chrono::seconds(10 * power);
  return std::chrono::seconds(300);
}

json encode_usage_events(const std::deque<QueuedUsageEvent>& events, std::size_t count, const json& common,
                         const std::string& analytics_id) {
  json encoded = json::array();
  for (std::size_t i = 0; i < count && i < events.size(); ++i) {
    const QueuedUsageEvent& event = events[i];
    json properties = common;
    for (const auto& [name, value] : event.properties.items()) properties[name] = value;
    encoded.push_back(json{{"distinct_id", analytics_id},
                           {"event", event.name},
                           {"properties", std::move(properties)},
                           {"timestamp", event.timestamp}});
  }
  return encoded;
}

json build_usage_batch(const UsageReporterState& state, std::size_t count) {
  json batch = json::object();
  batch["env"] = state.environment;
  batch["events"] =
      encode_usage_events(state.queue.events(), count, usage_screen_property(state.platform), state.analytics_id);
  return batch;
}

namespace {

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Text that is written as it is between the quotes: printable ASCII but for the quote and the
// backslash. Anything else (escapes, bytes past ASCII to check as UTF-8) goes through the library.
bool is_plain_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

void append_text(std::string& out, std::string_view text) {
  if (is_plain_text(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += compact(json(std::string(text)));
  }
}

void append_value(std::string& out, const json& value) {
  if (value.is_string()) {
    append_text(out, value.get_ref<const std::string&>());
  } else {
    out += compact(value);
  }
}

void append_member(std::string& out, bool& first, std::string_view key, const json& value) {
  if (!first) out += ',';
  first = false;
  append_text(out, key);
  out += ':';
  append_value(out, value);
}

// A member written out already: "name":value.
void append_written(std::string& out, bool& first, std::string_view member) {
  if (!first) out += ',';
  first = false;
  out += member;
}

// Writes batches of the queue. The common members are written once for all the events of all the
// batches; each event's own members are merged into them in byte order of the names, an own member
// taking the place of a common one of the same name.
class BatchWriter {
 public:
  explicit BatchWriter(const UsageReporterState& state) : state_(state) {
    const json common_properties = usage_screen_property(state.platform);
    for (const auto& [name, value] : common_properties.items()) {
      if (!names_.empty()) common_ += ',';
      starts_.push_back(common_.size());
      names_.push_back(name);
      append_text(common_, name);
      common_ += ':';
      append_value(common_, value);
    }
    // Where a member after the last would begin.
    starts_.push_back(common_.size() + 1);
    head_ = "{\"distinct_id\":";
    append_text(head_, state.analytics_id);
    head_ += ",\"event\":";
  }

  std::string write(std::size_t count, std::size_t first) const {
    const auto& events = state_.queue.events();
    first = std::min(first, events.size());
    count = std::min(count, events.size() - first);
    std::string out;
    // Each event is the id, the common members and a little more: one allocation for most batches.
    out.reserve(64 + count * (head_.size() + common_.size() + 160));
    out += "{\"env\":";
    append_text(out, state_.environment);
    out += ",\"events\":[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      write_event(out, events[first + i]);
    }
    out += "]}";
    return out;
  }

 private:
  void write_event(std::string& out, const QueuedUsageEvent& event) const {
    out += head_;
    append_text(out, event.name);
    out += ",\"properties\":{";
    bool first = true;
    std::size_t shared = 0;
    for (const auto& [name, value] : event.properties.items()) {
      std::size_t before = shared;
      while (before < names_.size() && names_[before] < name) ++before;
      append_common(out, first, shared, before);
      shared = before;
      if (shared < names_.size() && names_[shared] == name) ++shared;
      append_member(out, first, name, value);
    }
    append_common(out, first, shared, names_.size());
    out += "},\"timestamp\":";
    append_text(out, event.timestamp);
    out += '}';
  }

  // The common members from the `begin`th up to the `end`th, in one piece.
  void append_common(std::string& out, bool& first, std::size_t begin, std::size_t end) const {
    if (begin == end) return;
    append_written(out, first, std::string_view(common_).substr(starts_[begin], starts_[end] - 1 - starts_[begin]));
  }

  const UsageReporterState& state_;
  // The common members written out, separated by commas; their names, and where each begins.
  std::string common_;
  std::vector<std::string> names_;
  std::vector<std::size_t> starts_;
  // An event up to its name.
  std::string head_;
};

}  // namespace

std::string encode_usage_batch(const UsageReporterState& state, std::size_t count, std::size_t first) {
  return BatchWriter(state).write(count, first);
}

void queue_usage_event(UsageReporterState& state, UsageEventRecord record) {
  state.queue.push(std::move(record), state.utc->now());
}

awaitable<bool> flush_batch(std::shared_ptr<UsageReporterState> state) {
  while (!state->queue.empty()) {
    if (!state->sender) co_return true;
    if (state->retry_deadline && state->clock->now() < *state->retry_deadline) co_return true;
    if (state->exit && state->exit->has_passed()) co_return false;
    // Every batch of the queue goes out in one sequence, each written just before it is sent, on the
    // requests' thread. The writer reads the queue there: nothing changes the queue until the
    // sequence has ended, given up on at the exit or not.
    std::vector<std::size_t> counts;
    std::vector<std::size_t> firsts;
    for (std::size_t first = 0; first < state->queue.size(); first += batch_limit) {
      firsts.push_back(first);
      counts.push_back(std::min(state->queue.size() - first, batch_limit));
    }
    auto writer = std::make_shared<const BatchWriter>(*state);
    BodyWriter write = [state, writer, counts, firsts](std::size_t index) {
      return writer->write(counts[index], firsts[index]);
    };
    const SentBatches sent = co_await send_unless_exit(state, counts.size(), std::move(write));
    for (std::size_t i = 0; i < sent.outcomes.size() && i < counts.size(); ++i) {
      if (sent.outcomes[i] == SendOutcome::Retry) {
        if (sent.gave_up) co_return false;
        ++state->attempts;
        state->retry_deadline = state->clock->now() + retry_delay(state->attempts);
        co_return true;
      }
      const std::size_t count = counts[i];
      const auto& events = state->queue.events();
      const bool held_disabled = std::any_of(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count),
                                             [](const QueuedUsageEvent& e) { return e.name == "analytics_disabled"; });
      state->queue.drop_front(count);
      if (held_disabled) co_await clear_disabled_undelivered(state);
      state->attempts = 0;
      state->retry_deadline.reset();
    }
    if (sent.gave_up) co_return false;
  }
  co_return true;
}

awaitable<void> flush_on_exit(std::shared_ptr<UsageReporterState> state) {
  if (state->enabled) {
    AnalyticsChange counters = [kept = state->counters](domain::AnalyticsRecord& stored) { stored.store_counters(kept); };
    co_await save_state(state, std::move(counters));
  }
  state->retry_deadline.reset();
  if (state->exit) state->exit->start();
  const bool finished = co_await flush_batch(state);
  if (!finished) KLOG(debug, reporter_target, "Usage Analytics gave up sending on exit");
}

namespace {

// The messages in the order sent, ticks among them: a tick sees every message sent before it.
awaitable<void> handle_messages(std::shared_ptr<UsageReporterState> state,
                                support::async::Channel<UsageMessage> channel) {
  for (;;) {
    std::optional<UsageMessage> message = co_await channel.receive();
    if (!message) {
      // Every handle is gone.
      co_await flush_on_exit(state);
      break;
    }
    if (auto* tick = std::get_if<TickMessage>(&*message)) {
      co_await handle_tick(state);
      tick->handled.send(true);
      continue;
    }
    if (!co_await handle_message(state, std::move(*message))) break;
  }
  end_task(channel);
}

}  // namespace

awaitable<void> run_usage_reporter(std::shared_ptr<UsageReporterState> state,
                                   support::async::Channel<UsageMessage> channel) {
  co_await start_task(state);
  std::vector<awaitable<void>> tasks;
  tasks.push_back(handle_messages(state, channel));
  tasks.push_back(feed_ticks(state->ticker, channel));
  const support::async::GroupOutcome ended =
      co_await support::async::run_group(std::move(tasks), support::async::GroupEnd::first);
  for (const std::exception_ptr& failure : ended.failures) rethrow_unless_cancelled(failure);
}

PreparedUsageReporter prepare_usage_reporter(std::string app_version, std::shared_ptr<domain::SettingsStore> settings,
                                             bool enabled, asio::any_io_executor blocking) {
  auto store = std::make_shared<SettingsUsageStateStore>(std::move(settings), std::move(blocking));
  auto state = std::make_shared<UsageReporterState>();
  state->platform = UsagePlatform::detect(std::move(app_version));
  domain::AnalyticsRecord record = store->load();
  if (record.analytics_id) {
    state->analytics_id = *record.analytics_id;
  } else {
    state->analytics_id = support::new_uuid_v4();
    state->analytics_id_unsaved = true;
  }
  state->store = store;
  state->clock = std::make_shared<SystemUsageClock>();
  state->calendar = std::make_shared<LocalUsageCalendar>();
  state->utc = std::make_shared<SystemUtcClock>();
  state->exit = std::make_shared<ExitDeadline>();
  state->enabled = enabled;
  support::async::Channel<UsageMessage> channel;
  auto reporter = std::make_shared<UsageReporter>(state->analytics_id, channel, store, state->exit);
  return PreparedUsageReporter{std::move(reporter), std::move(state), std::move(channel)};
}

void spawn_usage_reporter(PreparedUsageReporter prepared, std::shared_ptr<const app_services::AppServices> services,
                          std::shared_ptr<const domain::PluginCatalog> catalog, const asio::any_io_executor& runtime,
                          asio::any_io_executor blocking, std::optional<std::string> collector_endpoint) {
  auto state = std::move(prepared.state);
  state->inventory = std::make_shared<ServiceInventory>(std::move(services), std::move(catalog), blocking);
  if (collector_endpoint) state->sender = std::make_shared<CurlUsageSender>(std::move(*collector_endpoint), std::move(blocking));
  state->ticker = std::make_shared<IntervalTicker>(runtime, std::chrono::seconds(60));
  support::async::spawn_detached(runtime, run_usage_reporter(std::move(state), std::move(prepared.channel)),
                                 "usage reporter");
}

}  // namespace korvel::desktop::adapters::usage
