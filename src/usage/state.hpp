#pragma once
// What the reporter's task owns and what reaches it: the messages of its channel, the queue of
// events waiting to be sent, the counts merged on their way to it, and the whole of its state.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "domain/usage_event.hpp"
#include "domain/usage_record.hpp"
#include "support/async/channel.hpp"
#include "support/async/oneshot.hpp"
#include "usage/clock.hpp"
#include "usage/inventory.hpp"
#include "usage/sender.hpp"
#include "usage/store.hpp"
#include "usage/taxonomy.hpp"
#include "support/spin.hpp"

namespace korvel::usage {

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

// The counts made since the message before (see UsageCounts).
struct CountsMessage {
  domain::UsageCountersRecord counts{};
};

using UsageMessage = std::variant<domain::UsageEvent, UiClickMessage, ScreenMessage, SetEnabledMessage,
                                  ShutdownMessage, TickMessage, CountsMessage>;

// The happenings that only count (a press, an action run, a fired event, a connected device) come
// at the pace of the devices; they are merged here as they come, under a short lock, instead of
// each waiting in the channel. Every message sent through `send` takes the counts made before it
// along, as one CountsMessage just ahead of it: the task sees each count in its place among the
// messages, as if each had come alone, and what the channel holds grows with the messages only.
class UsageCounts {
 public:
  // A kind that does not only count is not added.
  void add(const domain::UsageEvent& event);
  // False (and both are dropped) when the channel is closed.
  bool send(const support::async::Channel<UsageMessage>& channel, UsageMessage message);
  // The counts made since the last send or take, which are then none.
  domain::UsageCountersRecord take();

 private:
  support::ShortMutex mutex_;
  domain::UsageCountersRecord counts_;
  bool empty_ = true;
};

// Adds `from` to `into`, each count and each named count.
void add_counts(domain::UsageCountersRecord& into, const domain::UsageCountersRecord& from);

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
  // Shared with the handle, which adds to them; the ticker's ticks take them along too.
  std::shared_ptr<UsageCounts> pending = std::make_shared<UsageCounts>();
  domain::UsageCountersRecord counters{};
  std::optional<std::chrono::year_month_day> last_heartbeat_day{};
  std::uint32_t attempts = 0;
  bool enabled = true;
};

void queue_usage_event(UsageReporterState& state, UsageEventRecord record);

}  // namespace korvel::usage
