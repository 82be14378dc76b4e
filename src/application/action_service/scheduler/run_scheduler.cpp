#include "application/action_service/scheduler/run_scheduler.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "application/action_service/interpreter/log_target.hpp"
#include "support/async/spawn.hpp"
#include "support/log/log.hpp"

namespace korvel::application::action_service::scheduler {

namespace {

using boost::asio::awaitable;
using domain::Result;
using interpreter::Interpreter;
using interpreter::RunDeps;

awaitable<void> run_unqueued(QueuedRun run, std::shared_ptr<const RunDeps> deps) {
  co_await RunScheduler::execute_queued_run(std::move(run), std::move(deps));
}

// Closes the queue when its worker ends for whatever reason, its coroutine destroyed included, so
// that the next enqueue sees it and starts a new worker.
struct CloseOnExit {
  support::async::Channel<QueuedRun> queue;
  ~CloseOnExit() { queue.close(); }
};

awaitable<void> run_queue_worker(support::async::Channel<QueuedRun> queue, std::int32_t queue_id,
                                 std::shared_ptr<const RunDeps> deps,
                                 std::shared_ptr<RunScheduler::PendingRuns> pending) {
  const CloseOnExit closer{queue};
  for (;;) {
    std::optional<QueuedRun> run = co_await queue.receive();
    if (!run) co_return;
    const std::int32_t event_id = run->event_id;
    try {
      co_await RunScheduler::execute_queued_run(std::move(*run), deps);
    } catch (const std::exception& error) {
      KLOG(error, log_target, "Queued event run failed; the queue goes on with its next run",
           {{"queue_id", queue_id}, {"event_id", event_id}, {"error", error.what()}});
    }
    pending->done();
  }
}

}  // namespace

RunScheduler::RunScheduler(std::shared_ptr<const RunDeps> deps, boost::asio::any_io_executor executor)
    : deps_(std::move(deps)), executor_(std::move(executor)) {}

RunScheduler::~RunScheduler() {
  for (auto& [queue_id, queue] : queues_) queue.close();
}

awaitable<Result<void>> RunScheduler::schedule(std::optional<std::int32_t> queue_id, QueuedRun run) {
  if (!queue_id) {
    support::async::spawn_detached(executor_, run_unqueued(std::move(run), deps_), "event run");
    co_return Result<void>{};
  }
  co_return co_await enqueue(*queue_id, std::move(run));
}

RunScheduler::Queue RunScheduler::start_queue(std::int32_t queue_id) {
  Queue queue;
  queues_.insert_or_assign(queue_id, queue);
  support::async::spawn_detached(executor_, run_queue_worker(queue, queue_id, deps_, pending_),
                                 "event queue worker");
  return queue;
}

awaitable<Result<void>> RunScheduler::enqueue(std::int32_t queue_id, QueuedRun run) {
  Queue queue;
  {
    const auto lock = co_await queues_mutex_.lock();
    const auto it = queues_.find(queue_id);
    if (it == queues_.end()) {
      queue = start_queue(queue_id);
    } else if (it->second.is_closed()) {
      KLOG(warn, log_target, "Event Queue worker stopped; starting a new one", {{"queue_id", queue_id}});
      queue = start_queue(queue_id);
    } else {
      queue = it->second;
    }
  }
  pending_->add();
  if (queue.send(std::move(run))) co_return Result<void>{};
  pending_->done();
  co_return std::unexpected(
      domain::DomainError::infrastructure(fmt::format("Event Queue Custom({}) worker stopped", queue_id)));
}

void RunScheduler::PendingRuns::add() { count_.fetch_add(1); }

void RunScheduler::PendingRuns::done() {
  if (count_.fetch_sub(1) == 1) zero_.notify_waiters();
}

awaitable<void> RunScheduler::PendingRuns::idle() {
  for (;;) {
    // Registered before the check, so a run finishing in between is not missed.
    auto notified = zero_.prepare();
    if (count_.load() == 0) co_return;
    co_await notified.wait();
  }
}

std::size_t RunScheduler::pending_runs() const { return pending_->count(); }

awaitable<void> RunScheduler::wait_idle() const {
  const std::shared_ptr<PendingRuns> pending = pending_;
  co_await pending->idle();
}

awaitable<void> RunScheduler::execute_queued_run(QueuedRun run, std::shared_ptr<const RunDeps> deps) {
  domain::RunStore run_store;
  Interpreter::validate_event_payload(run.plugin_id, run.event_type, run.payload, *deps->catalog, run_store);
  if (run.filter) {
    const bool passed = co_await Interpreter::evaluate_condition(run.item, *run.filter, *deps->resolvers, run_store);
    if (!passed) {
      KLOG(info, interpreter::log_target, "Event Filter rejected queued run", {{"event_id", run.event_id}});
      co_return;
    }
  }
  deps->usage->record(domain::UsageEvent{domain::UsageEventKind::EventFired});
  const interpreter::RunContext context{run.item, deps, run.navigator, &run_store};
  co_await Interpreter::run_steps(context, run.steps);
}

}  // namespace korvel::application::action_service::scheduler
