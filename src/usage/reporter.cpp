#include "usage/reporter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "domain/ports/settings_store.hpp"
#include "support/async/group.hpp"
#include "support/async/spawn.hpp"
#include "support/async/timeout.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"

namespace korvel::usage {

namespace {

namespace asio = boost::asio;
using asio::awaitable;

constexpr std::size_t flush_threshold = 50;

bool is_name_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

void rethrow_unless_cancelled(const std::exception_ptr& failure) {
  if (failure && !support::async::is_cancellation(failure)) std::rethrow_exception(failure);
}

// Hands the ticker's ticks to the task, one message each, and asks for the next tick only once the
// task has handled this one (a tick missed meanwhile is the ticker's to catch up). Racing each
// receive against the ticker instead would start and cancel a timer wait per message: with a press
// counted per message, that cancellation (an exception through the wait) cost more than the press.
// Each tick takes the counts made before it along, as every message of the handle does.
// The feed never ends by itself: once the channel is closed its ticks go nowhere, and the task's
// end cancels it. That cancellation ends the feed here, as a return: thrown on to the group, the
// exception would be released on another runtime thread than the one that made it, which
// ThreadSanitizer (blind to the standard library's reference count) reports at every exit, and
// the symbolising of each such report, even a suppressed one, holds up every thread's end for
// seconds on a loaded machine.
awaitable<void> feed_ticks(std::shared_ptr<UsageTicker> ticker, std::shared_ptr<UsageCounts> counts,
                           support::async::Channel<UsageMessage> channel) {
  try {
    for (;;) {
      co_await ticker->next_tick();
      auto [handled, answer] = support::async::make_oneshot<bool>();
      if (!counts->send(channel, TickMessage{std::move(handled)})) continue;
      (void)co_await answer.receive();
    }
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
  }
}

awaitable<void> start_task(std::shared_ptr<UsageReporterState> state) {
  domain::AnalyticsRecord record = state->store->load();
  const std::string version = state->platform.app_version;
  std::optional<std::string> previous;
  if (record.last_version && *record.last_version != version) previous = record.last_version;
  AnalyticsChange record_version = [version](domain::AnalyticsRecord& stored) { stored.record_version(version); };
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
  } else if (auto* counts = std::get_if<CountsMessage>(&message)) {
    if (state->enabled) add_counts(state->counters, counts->counts);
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

UsageReporter::UsageReporter(std::string analytics_id, support::async::Channel<UsageMessage> channel,
                             std::shared_ptr<UsageStateStore> store, std::shared_ptr<ExitDeadline> exit,
                             std::shared_ptr<UsageCounts> counts)
    : analytics_id_(std::move(analytics_id)),
      channel_(std::move(channel)),
      store_(std::move(store)),
      exit_(std::move(exit)),
      counts_(counts ? std::move(counts) : std::make_shared<UsageCounts>()) {}

UsageReporter::~UsageReporter() {
  if (exit_) exit_->start();
  channel_.close();
}

void UsageReporter::send(UsageMessage message) const {
  if (std::holds_alternative<ShutdownMessage>(message) && exit_) exit_->start();
  counts_->send(channel_, std::move(message));
}

// The hot path of every producer: a count (a press, an action run) is added to the merged counts
// and wakes nobody. What it changes shows only in the heartbeat, at the exit or after a switch, and
// each of those comes as a message, which takes the counts made before it along.
void UsageReporter::record(domain::UsageEvent event) {
  if (UsageTaxonomy::only_counts(event.kind)) {
    counts_->add(event);
  } else {
    send(std::move(event));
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

namespace {

// The messages in the order sent, ticks among them: a tick sees every message sent before it.
awaitable<void> handle_messages(std::shared_ptr<UsageReporterState> state,
                                support::async::Channel<UsageMessage> channel) {
  for (;;) {
    std::optional<UsageMessage> message = co_await channel.receive();
    if (!message) {
      // Every handle is gone; the counts made after the last message count as well.
      if (state->enabled) add_counts(state->counters, state->pending->take());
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
  tasks.push_back(feed_ticks(state->ticker, state->pending, channel));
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
    // Stored at once, so the id the window is given is the stored one whatever the reporter does
    // later. A failed save is logged by the store, the id is still used for this run, and the
    // store writes it with the next save that succeeds.
    state->analytics_id = support::new_uuid_v4();
    (void)store->store_new_id_now(state->analytics_id);
  }
  state->store = store;
  state->clock = std::make_shared<SystemUsageClock>();
  state->calendar = std::make_shared<LocalUsageCalendar>();
  state->utc = std::make_shared<SystemUtcClock>();
  state->exit = std::make_shared<ExitDeadline>();
  state->enabled = enabled;
  support::async::Channel<UsageMessage> channel;
  auto reporter = std::make_shared<UsageReporter>(state->analytics_id, channel, store, state->exit, state->pending);
  return PreparedUsageReporter{std::move(reporter), std::move(state), std::move(channel)};
}

void spawn_usage_reporter(PreparedUsageReporter prepared, std::shared_ptr<domain::DeckCounter> deck,
                          std::shared_ptr<const domain::PluginCatalog> catalog, const asio::any_io_executor& runtime,
                          asio::any_io_executor blocking, std::optional<std::string> collector_endpoint) {
  auto state = std::move(prepared.state);
  state->inventory = std::make_shared<DeckInventoryCount>(std::move(deck), std::move(catalog));
  if (collector_endpoint) state->sender = std::make_shared<CurlUsageSender>(std::move(*collector_endpoint), std::move(blocking));
  state->ticker = std::make_shared<IntervalTicker>(runtime, std::chrono::seconds(60));
  support::async::spawn_detached(runtime, run_usage_reporter(std::move(state), std::move(prepared.channel)),
                                 "usage reporter");
}

}  // namespace korvel::usage
