#pragma once
// The usage reporter: one long-lived task alone owns the queue of events, the day counters, the
// platform facts, the retry schedule and the switch. Everybody else holds a `UsageReporter`
// handle, whose every call is one send on a channel, or an addition to the merged counts, and
// never waits.
//
// The channel has no bound of its own, and needs none: nothing of the devices' pace goes through
// it. A press, an action run, a fired event or a connected device is only counted, and those
// counts are merged as they come (UsageCounts) rather than sent one message each; a message then
// takes the counts made before it along, at most one CountsMessage ahead of each. What is left for
// the channel are the window's calls (clicks, the screen, the switch), the editor's and the
// installer's single happenings (a board made, a plugin installed, a device added), the ticker's
// one tick at a time and the shutdown: each the act of a person or of the program itself, none
// to refuse, and none that may wait for the task. The task takes each message in memory (an event
// goes on into the queue below, which holds at most 1000 and drops the oldest), and it is away
// from the channel only while it awaits a flush (sent only when a collector address is set, each
// send within the sender's time limit), a count of the deck or a store write. Once the task has
// ended the channel is closed, and whatever is sent after is dropped.
//
// The task handles one message or one 60-second tick at a time, completely (a flush, a count of
// the deck, a store write, each awaited off the runtime's workers), before it takes the next. The
// exit flush ends within its limit (2 s) of the moment the shutdown was asked for, a send already
// under way at that moment included.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/ports/usage_port.hpp"
#include "support/async/channel.hpp"
#include "usage/batch.hpp"
#include "usage/clock.hpp"
#include "usage/flush.hpp"
#include "usage/state.hpp"

namespace korvel::domain {
class DeckCounter;
class PluginCatalog;
class SettingsStore;
}  // namespace korvel::domain

namespace korvel::usage {

// The handle: the usage port of the services and what the front-end's commands call.
class UsageReporter final : public domain::UsagePort {
 public:
  // `counts` are shared with the task's state (its own when none are given).
  UsageReporter(std::string analytics_id, support::async::Channel<UsageMessage> channel,
                std::shared_ptr<UsageStateStore> store, std::shared_ptr<ExitDeadline> exit,
                std::shared_ptr<UsageCounts> counts = nullptr);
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
  std::shared_ptr<UsageCounts> counts_;
};

// At most 64 bytes of two or more non-empty "."-separated parts of a-z, 0-9 and "-"; a page of 1
// to 64 bytes of the same characters.
bool is_valid_ui_click(std::string_view target, std::string_view page);
// Width "x" height "@" the scale in its shortest decimal form: 2560x1440@2, 1280x720@1.5.
std::string screen_text(std::uint32_t width, std::uint32_t height, double scale);

boost::asio::awaitable<void> run_usage_reporter(std::shared_ptr<UsageReporterState> state,
                                                support::async::Channel<UsageMessage> channel);

// The desktop set-up, in two steps. Before the service container exists: the platform facts, the
// analytics id (made and stored at once, on the calling thread, when none is stored; every later
// save runs on `blocking`), the switch from the settings and the handle, which the container takes
// as its usage port. Messages sent meanwhile wait in the channel.
struct PreparedUsageReporter {
  std::shared_ptr<UsageReporter> reporter;
  std::shared_ptr<UsageReporterState> state;
  support::async::Channel<UsageMessage> channel;
};
PreparedUsageReporter prepare_usage_reporter(std::string app_version, std::shared_ptr<domain::SettingsStore> settings,
                                             bool enabled, boost::asio::any_io_executor blocking);
// Once the container exists: the inventory over the deck's counter and the catalog, the collector
// client when an endpoint is given, and the task on the runtime.
void spawn_usage_reporter(PreparedUsageReporter prepared, std::shared_ptr<domain::DeckCounter> deck,
                          std::shared_ptr<const domain::PluginCatalog> catalog,
                          const boost::asio::any_io_executor& runtime, boost::asio::any_io_executor blocking,
                          std::optional<std::string> collector_endpoint);

}  // namespace korvel::usage
