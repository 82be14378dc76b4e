#pragma once
// Every way out of the program goes through the one Lifecycle: the first exit request starts the
// one shutdown task, and every request waits for its outcome. The shutdown waits for the start-up
// to finish, stops the plugin processes, then the servers, lets held keys up, gives the usage
// report its last chance and clears the port; if the plugin processes cannot be stopped, nothing
// else is stopped and the exit is cancelled, which leaves the lifecycle as it was before the
// request; a later request tries again. Blocking work that can be
// abandoned is abandoned at the request itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "application/services/hotkey_service.hpp"
#include "domain/ports/plugin_service.hpp"
#include "server/server_handle.hpp"
#include "support/async/mutex.hpp"
#include "support/async/notify.hpp"

namespace korvel::desktop {

// A value behind a plain lock, shared by its holders.
template <class T>
class SharedCell {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

using PortCell = SharedCell<std::uint16_t>;
using TextCell = SharedCell<std::string>;

class Lifecycle : public std::enable_shared_from_this<Lifecycle> {
 public:
  struct Parts {
    boost::asio::any_io_executor executor;
    std::shared_ptr<domain::PluginService> plugin_service;
    std::shared_ptr<application::services::HotkeyService> hotkey_service;
    // The usage report's last chance at exit; returns once the reporter is done (it bounds itself).
    std::function<boost::asio::awaitable<void>()> usage_last_chance;
    std::shared_ptr<PortCell> server_port;
    // The blocking work no exit may wait for (the registry's transfers): abandoned at every exit
    // request, before the shutdown waits for anything (a busy blocking pool would hold up the steps
    // that follow), and taken up again when the exit is cancelled.
    std::function<void()> abandon_blocking_work{};
    std::function<void()> resume_blocking_work{};
  };

  static std::shared_ptr<Lifecycle> create(Parts parts);

  void set_server_port(std::uint16_t port);
  std::shared_ptr<PortCell> server_port() const { return parts_.server_port; }

  // Start-up side.
  void mark_startup_finished();
  boost::asio::awaitable<void> wait_for_startup();
  // An exit was asked for and has not been cancelled since.
  bool exit_requested() const { return exit_requested_.load(); }
  // The shutdown has run to its end with the plugin processes stopped: the process may end.
  bool has_stopped() const { return finished_.load() && plugins_stopped_.load(); }
  // Keeps the server unless an exit was asked for meanwhile, in which case the server is stopped
  // at once; true when it was kept. Both under the exit state's lock.
  boost::asio::awaitable<bool> keep_server(server::ServerHandle handle);

  // True when the plugin processes were stopped (the process may end); false when they were not
  // (the exit is cancelled). A restart's request keeps the main server's listening socket open
  // through the shutdown, for the restart to hand over (take_device_listener): the devices that
  // the stopped server let go connect again at once and wait in its backlog.
  boost::asio::awaitable<bool> request_exit(bool restart = false);
  // The listening socket kept for the restart, the caller's to close; -1 when none was kept. One
  // not taken is closed with the lifecycle.
  int take_device_listener() { return device_listener_.exchange(-1); }

  ~Lifecycle();

  // Told of every exit request as it comes and of every exit that was cancelled, whichever path
  // asked for it: the exit's watchdog (shutdown_watch.hpp) counts from the request. Any thread.
  struct ExitWatch {
    std::function<void()> requested;
    std::function<void()> cancelled;
  };
  void watch_exits(ExitWatch watch);

 private:
  explicit Lifecycle(Parts parts) : parts_(std::move(parts)) {}
  static boost::asio::awaitable<void> shutdown_task(std::shared_ptr<Lifecycle> self);
  void finish(bool plugins_stopped);
  void tell_watch(bool cancelled);

  Parts parts_;
  support::async::AsyncMutex server_mutex_;
  std::optional<server::ServerHandle> server_;
  std::atomic<bool> startup_finished_{false};
  support::async::Notify startup_notify_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> restart_requested_{false};
  std::atomic<int> device_listener_{-1};
  support::async::AsyncMutex exit_mutex_;
  support::async::Notify done_;
  // Guarded by exit_mutex_; `finished` and `plugins_stopped` are read by waiters under it too.
  bool started_ = false;
  std::atomic<bool> finished_{false};
  std::atomic<bool> plugins_stopped_{false};
  std::mutex watch_mutex_;
  ExitWatch watch_;
};

}  // namespace korvel::desktop
