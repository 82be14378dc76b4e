#pragma once
// Starts the runs of plugin-fired events. A run without a queue starts at once in a task of its own;
// the runs of one queue go through that queue's channel to its one worker, which carries them out one
// after another, each to its very end, in the order they were scheduled. Scheduling never waits for a
// run.
//
// One bad run never breaks its queue: a run that throws is logged and the worker takes the next one,
// and a worker that has gone nevertheless is replaced by a new one when its queue is next used.
//
// The scheduler counts the queued runs that were sent and have not finished yet, so that whoever must
// wait for the queues to drain can. Each sent run carries a ticket that counts it done when the run
// goes, however it goes: finished, failed with any exception, refused by a closed queue, or dropped
// unrun because its worker ended.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "application/action_service/interpreter/interpreter.hpp"
#include "domain/json_value.hpp"
#include "domain/result.hpp"
#include "domain/step.hpp"
#include "support/async/channel.hpp"
#include "support/async/mutex.hpp"
#include "support/async/notify.hpp"

namespace korvel::application::action_service::scheduler {

inline constexpr std::string_view log_target = "application::services::action_service::scheduler";

// One run of one event.
struct QueuedRun {
  std::vector<domain::Step> steps{};
  std::string plugin_id{};
  std::string event_type{};
  domain::JsonValue payload{};
  std::optional<domain::Condition> filter{};
  std::optional<std::int32_t> item{};
  std::shared_ptr<Navigator> navigator;
  std::int32_t event_id = 0;
};

class RunScheduler {
 public:
  RunScheduler(std::shared_ptr<const interpreter::RunDeps> deps, boost::asio::any_io_executor executor);
  RunScheduler(const RunScheduler&) = delete;
  RunScheduler& operator=(const RunScheduler&) = delete;
  // Closes every queue: each worker carries out the runs already sent to it and then ends, so that no
  // worker outlives the scheduler waiting for runs that can no longer come.
  ~RunScheduler();

  // Starts the run, or puts it behind the runs of its queue.
  boost::asio::awaitable<domain::Result<void>> schedule(std::optional<std::int32_t> queue_id, QueuedRun run);

  // Stores the declared payload values in a new run store, tests the filter, counts the fired event
  // and runs the steps.
  static boost::asio::awaitable<void> execute_queued_run(QueuedRun run, std::shared_ptr<const interpreter::RunDeps> deps);

  // Queued runs sent and not finished.
  std::size_t pending_runs() const;
  // Returns once no queued run is pending; at once when none is.
  boost::asio::awaitable<void> wait_idle() const;

  // The count of queued runs in flight, shared with the queues' workers.
  class PendingRuns {
   public:
    // Counts one run in flight until it is destroyed; moving hands the count on.
    class Ticket {
     public:
      explicit Ticket(std::shared_ptr<PendingRuns> owner);
      Ticket(Ticket&& other) noexcept = default;
      Ticket& operator=(Ticket&& other) noexcept;
      Ticket(const Ticket&) = delete;
      Ticket& operator=(const Ticket&) = delete;
      ~Ticket();

     private:
      std::shared_ptr<PendingRuns> owner_;
    };

    std::size_t count() const { return count_.load(); }
    boost::asio::awaitable<void> idle();

   private:
    void done();

    std::atomic<std::size_t> count_{0};
    support::async::Notify zero_;
  };

  // A run in a queue's channel with the ticket that counts it.
  struct SentRun {
    QueuedRun run;
    PendingRuns::Ticket ticket;
  };

 private:
  using Queue = support::async::Channel<SentRun>;

  boost::asio::awaitable<domain::Result<void>> enqueue(std::int32_t queue_id, QueuedRun run);
  // Creates the queue's channel and starts its worker. Called with queues_mutex_ held.
  Queue start_queue(std::int32_t queue_id);

  std::shared_ptr<const interpreter::RunDeps> deps_;
  boost::asio::any_io_executor executor_;
  support::async::AsyncMutex queues_mutex_;
  std::map<std::int32_t, Queue> queues_;  // guarded by queues_mutex_
  std::shared_ptr<PendingRuns> pending_ = std::make_shared<PendingRuns>();
};

}  // namespace korvel::application::action_service::scheduler
