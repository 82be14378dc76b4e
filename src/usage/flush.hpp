#pragma once
// Sending the queue and saving the state, as the reporter's task does both: each awaited off the
// runtime's workers, and each given up on once the exit deadline passes.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "usage/state.hpp"

namespace korvel::usage {

// Sends batches of at most 100 until the queue is empty, the retry deadline lies ahead or a send
// fails. False when it gave up because the exit deadline passed.
boost::asio::awaitable<bool> flush_batch(std::shared_ptr<UsageReporterState> state);
// Stores the day's counters, then flushes until the exit deadline.
boost::asio::awaitable<void> flush_on_exit(std::shared_ptr<UsageReporterState> state);

// Each save is awaited before the task goes on, so the saves reach the file in the order made; at
// the exit only until the deadline: a save still waiting for the blocking pool then is written when
// the pool gets to it.
boost::asio::awaitable<void> save_state(const std::shared_ptr<UsageReporterState>& state, AnalyticsChange change);
boost::asio::awaitable<void> clear_disabled_undelivered(const std::shared_ptr<UsageReporterState>& state);

}  // namespace korvel::usage
