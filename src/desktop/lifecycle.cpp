/*
 * Coordinates start-up, exit requests and the shutdown task. request_exit marks the exit, starts
 * the task if none is running and waits on done_; the task works through its steps and reports
 * through finish, which wakes the waiters. exit_mutex_ orders these decisions, while the atomic
 * flags let other threads read the state without it. Where both async locks are held, exit_mutex_
 * is taken before server_mutex_, and the task lets go of the second before it asks for the first.
 */
#include "desktop/lifecycle.hpp"

#include <unistd.h>

#include "support/async/spawn.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop {

namespace {
constexpr std::string_view lifecycle_log = "desktop_lib::lifecycle";
}

std::shared_ptr<Lifecycle> Lifecycle::create(Parts parts) {
  // server_port, set_server_port and the shutdown use the cell without a null check.
  if (!parts.server_port) parts.server_port = std::make_shared<PortCell>();
  return std::shared_ptr<Lifecycle>(new Lifecycle(std::move(parts)));
}

Lifecycle::~Lifecycle() {
  if (const int fd = device_listener_.exchange(-1); fd >= 0) ::close(fd);
}

void Lifecycle::set_server_port(std::uint16_t port) { parts_.server_port->set(port); }

void Lifecycle::mark_startup_finished() {
  startup_finished_.store(true);
  startup_notify_.notify_waiters();
}

boost::asio::awaitable<void> Lifecycle::wait_for_startup() {
  while (!startup_finished_.load()) {
    // Preparing first and then testing again closes the gap in which the mark could be set between
    // the loop's test and the wait.
    auto notified = startup_notify_.prepare();
    if (startup_finished_.load()) break;
    co_await notified.wait();
  }
}

boost::asio::awaitable<bool> Lifecycle::keep_server(server::ServerHandle handle) {
  // The shutdown task is spawned under this same lock, so a server kept here is in place before a
  // later shutdown looks for it.
  auto exit_guard = co_await exit_mutex_.lock();
  if (exit_requested_.load()) {
    co_await handle.shutdown();
    co_return false;
  }
  {
    auto server_guard = co_await server_mutex_.lock();
    server_ = std::move(handle);
  }
  co_return true;
}

void Lifecycle::watch_exits(ExitWatch watch) {
  std::lock_guard lock(watch_mutex_);
  watch_ = std::move(watch);
}

void Lifecycle::tell_watch(bool cancelled) {
  std::function<void()> tell;
  {
    std::lock_guard lock(watch_mutex_);
    // The callback is copied under the lock and called outside it, so it may itself call
    // watch_exits without a deadlock.
    tell = cancelled ? watch_.cancelled : watch_.requested;
  }
  if (tell) tell();
}

boost::asio::awaitable<bool> Lifecycle::request_exit(bool restart) {
  if (restart) restart_requested_.store(true);
  exit_requested_.store(true);
  tell_watch(false);
  if (parts_.abandon_blocking_work) parts_.abandon_blocking_work();
  {
    auto guard = co_await exit_mutex_.lock();
    if (finished_.load() && plugins_stopped_.load()) co_return true;
    // A cancelled exit is not the last word: a new request makes a new attempt.
    if (finished_.load()) {
      // Clears the cancelled attempt's result; otherwise the loop below would return its false at
      // once instead of waiting for the new task.
      finished_.store(false);
      started_ = false;
    }
    if (!started_) {
      started_ = true;
      // Again under the lock: a cancellation may have taken the first mark back meanwhile.
      exit_requested_.store(true);
      // The task holds a shared pointer, so the lifecycle outlives a caller that lets go of it.
      support::async::spawn_detached(parts_.executor, shutdown_task(shared_from_this()), "shutdown");
    }
  }
  for (;;) {
    auto notified = done_.prepare();
    {
      auto guard = co_await exit_mutex_.lock();
      if (finished_.load()) co_return plugins_stopped_.load();
    }
    co_await notified.wait();
  }
}

// Called with exit_mutex_ held. The outcome is stored before finished_, because has_stopped reads
// finished_ first and then relies on the outcome.
void Lifecycle::finish(bool plugins_stopped) {
  plugins_stopped_.store(plugins_stopped);
  // A cancelled exit is as if it had not been asked for: the next request runs the whole shutdown.
  if (!plugins_stopped) {
    exit_requested_.store(false);
    restart_requested_.store(false);
  }
  finished_.store(true);
  if (!plugins_stopped && parts_.resume_blocking_work) parts_.resume_blocking_work();
  done_.notify_waiters();
  if (!plugins_stopped) tell_watch(true);
}

boost::asio::awaitable<void> Lifecycle::shutdown_task(std::shared_ptr<Lifecycle> self) {
  co_await self->wait_for_startup();

  // This comes before the other steps because its failure is the one that cancels the exit, and
  // the server must still be running then.
  domain::Result<void> stopped = co_await self->parts_.plugin_service->stop_all_plugins_for_exit();
  if (!stopped) {
    KLOG(error, lifecycle_log, "Failed to stop all Plugin processes", {{"error", stopped.error().to_string()}});
    auto guard = co_await self->exit_mutex_.lock();
    self->finish(false);
    co_return;
  }

  {
    auto guard = co_await self->server_mutex_.lock();
    std::optional<server::ServerHandle> handle = std::move(self->server_);
    // A moved-from optional still holds a value, so it is emptied explicitly.
    self->server_.reset();
    if (handle) {
      // The listener is taken out before the handle is shut down; afterwards device_listener_ owns
      // the descriptor.
      if (self->restart_requested_.load()) self->device_listener_.store(handle->take_listener());
      co_await handle->shutdown();
    }
  }

  if (self->parts_.hotkey_service) {
    domain::Result<void> released = co_await self->parts_.hotkey_service->release_all_held_keys();
    if (!released) {
      // From here on a failure is only logged: the plugins and the server are already down, so the
      // exit goes ahead.
      KLOG(warn, lifecycle_log, "Failed to let the held keys up on exit", {{"error", released.error().to_string()}});
    }
  }

  if (self->parts_.usage_last_chance) co_await self->parts_.usage_last_chance();

  self->parts_.server_port->clear();

  auto guard = co_await self->exit_mutex_.lock();
  self->finish(true);
}

}  // namespace korvel::desktop
