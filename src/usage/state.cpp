/*
 * Merges counts under a mutex into one record, which leaves either just ahead of the next message
 * or through `take`. The queue below has no lock of its own and stamps each event with the time it
 * is pushed.
 */
#include "usage/state.hpp"

#include <algorithm>
#include <utility>

namespace korvel::usage {

void UsageCounts::add(const domain::UsageEvent& event) {
  std::lock_guard lock(mutex_);
  if (UsageTaxonomy::count(event, counts_)) empty_ = false;
}

bool UsageCounts::send(const support::async::Channel<UsageMessage>& channel, UsageMessage message) {
  // Held across both pushes: a count added meanwhile comes after the message, not before it.
  std::lock_guard lock(mutex_);
  // With `presses` at 3, a click goes out as one CountsMessage holding 3, then the click; with
  // nothing counted, the click goes alone.
  if (!empty_) {
    channel.send(CountsMessage{std::exchange(counts_, {})});
    empty_ = true;
  }
  return channel.send(std::move(message));
}

domain::UsageCountersRecord UsageCounts::take() {
  std::lock_guard lock(mutex_);
  empty_ = true;
  return std::exchange(counts_, {});
}

void add_counts(domain::UsageCountersRecord& into, const domain::UsageCountersRecord& from) {
  into.presses += from.presses;
  into.events_fired += from.events_fired;
  // A name missing from `into` starts at zero, so adding 2 gives 2.
  for (const auto& [name, count] : from.actions_run) into.actions_run[name] += count;
  for (const auto& [name, count] : from.clients_connected) into.clients_connected[name] += count;
}

void UsageQueue::push(UsageEventRecord record, std::chrono::system_clock::time_point now) {
  if (events_.size() >= capacity) events_.pop_front();
  events_.push_back(QueuedUsageEvent{usage_timestamp(now), std::move(record.name), std::move(record.properties)});
}

void UsageQueue::drop_front(std::size_t count) {
  // Clamped to the size: dropping 5 from a queue of 3 erases 3 instead of running past the end.
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(count, events_.size())));
}

void queue_usage_event(UsageReporterState& state, UsageEventRecord record) {
  state.queue.push(std::move(record), state.utc->now());
}

}  // namespace korvel::usage
