/*
 * Runs one HTTP server as a spawned coroutine, tied to its owner by two one-shot channels: one
 * carries the stop signal in, the other the task's outcome back. The first caller of shutdown
 * takes the outcome's receiver out of the shared object and thereby becomes the one that stops the
 * server, awaits it and runs the follow-up. Later callers find the receiver gone and wait for the
 * flag that the first one sets at the end.
 */
#include "server/serving_task.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "support/log/log.hpp"

namespace korvel::server {

namespace asio = boost::asio;

namespace {

// The task's own faults end it with a report instead of an exception, so that the shutdown can
// tell an abnormal end from a normal one.
asio::awaitable<ServingTask::TaskEnd> run_server_task(http::HttpServer server, http::StopSignal stop,
                                                      ServingTask::Messages messages) {
  try {
    std::optional<std::string> error = co_await server.serve(std::move(stop));
    // An error returned by serve is reported here and still counts as a normal end, so the
    // shutdown does not log it a second time.
    if (error) KLOG(error, messages.target, messages.stopped_with_error, {{"error", *error}});
    co_return ServingTask::TaskEnd{};
  } catch (const std::exception& e) {
    co_return ServingTask::TaskEnd{true, e.what()};
  } catch (...) {
    co_return ServingTask::TaskEnd{true, "unknown exception"};
  }
}

}  // namespace

std::shared_ptr<ServingTask> ServingTask::spawn(const asio::any_io_executor& executor,
                                                http::HttpServer server, Messages messages) {
  auto [stop_sender, stop_receiver] = support::async::make_oneshot<std::monostate>();
  auto [end_sender, end_receiver] = support::async::make_oneshot<TaskEnd>();
  // The handler's call operator is const, so the sender is reached through a shared pointer to be
  // usable from it. The exception argument is ignored because run_server_task turns what its body
  // throws into a TaskEnd.
  asio::co_spawn(executor, run_server_task(std::move(server), std::move(stop_receiver), messages),
                 [end = std::make_shared<decltype(end_sender)>(std::move(end_sender))](
                     const std::exception_ptr&, TaskEnd outcome) { end->send(std::move(outcome)); });
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<ServingTask>(
      new ServingTask(std::move(stop_sender), std::move(end_receiver), messages));
}

asio::awaitable<void> ServingTask::shutdown(std::function<asio::awaitable<void>()> after) {
  // The shared pointer moves into the coroutine's frame and keeps the object alive even if its
  // owner lets go during the wait.
  return run_shutdown(shared_from_this(), std::move(after));
}

asio::awaitable<void> ServingTask::run_shutdown(std::shared_ptr<ServingTask> self,
                                                std::function<asio::awaitable<void>()> after) {
  std::optional<EndReceiver> task;
  {
    auto guard = co_await self->task_mutex_.lock();
    // A plain move would leave the optional engaged, and the next caller would take itself for the
    // first one too.
    task = std::exchange(self->task_, std::nullopt);
  }
  if (!task) {
    // Another caller performs the shutdown: wait until it has finished, without missing its wake-up.
    for (;;) {
      auto notified = self->stopped_signal_.prepare();
      if (self->stopped_.load()) co_return;
      co_await notified.wait();
    }
  }
  std::optional<StopSender> sender;
  {
    auto guard = co_await self->stop_mutex_.lock();
    sender = std::exchange(self->stop_sender_, std::nullopt);
  }
  if (sender) sender->send(std::monostate{});

  std::optional<TaskEnd> end = co_await task->receive();
  // Empty means that the sender went away without reporting an outcome.
  if (!end) {
    KLOG(error, self->messages_.target, self->messages_.failed_during_shutdown,
         {{"error", "the task was cancelled"}});
  } else if (end->failed) {
    KLOG(error, self->messages_.target, self->messages_.failed_during_shutdown, {{"error", end->error}});
  }
  if (after) co_await after();
  // The flag is set before the wake-up, because a woken caller reads it again and would otherwise
  // go back to waiting.
  self->stopped_.store(true);
  self->stopped_signal_.notify_waiters();
}

}  // namespace korvel::server
