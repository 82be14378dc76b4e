#pragma once
// One served listener running as a task of its own, with the means to stop it once: the shutdown
// signal is sent by the first caller, every later caller waits until that shutdown has finished.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/server.hpp"
#include "support/async/mutex.hpp"
#include "support/async/notify.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::server {

class ServingTask : public std::enable_shared_from_this<ServingTask> {
 public:
  struct Messages {
    std::string_view target;           // log target of the task
    std::string_view stopped_with_error;  // logged when serving ends with an I/O error
    std::string_view failed_during_shutdown;  // logged when the task ended abnormally
  };

  // Spawns the task serving `server`; it runs until shutdown() or until this object goes away.
  static std::shared_ptr<ServingTask> spawn(const boost::asio::any_io_executor& executor,
                                            http::HttpServer server, Messages messages);

  // Signals the task, waits for it to end without a time limit, then runs `after`; a concurrent or
  // later call returns once the first one has finished all of that.
  boost::asio::awaitable<void> shutdown(std::function<boost::asio::awaitable<void>()> after = {});

  bool stopped() const noexcept { return stopped_.load(); }

  // How the task ended.
  struct TaskEnd {
    bool failed = false;
    std::string error;
  };

 private:
  using StopSender = support::async::OneShotSender<std::monostate>;
  using EndReceiver = support::async::OneShotReceiver<TaskEnd>;

  ServingTask(StopSender stop, EndReceiver end, Messages messages)
      : stop_sender_(std::move(stop)), task_(std::move(end)), messages_(messages) {}

  static boost::asio::awaitable<void> run_shutdown(std::shared_ptr<ServingTask> self,
                                                   std::function<boost::asio::awaitable<void>()> after);

  support::async::AsyncMutex stop_mutex_;
  std::optional<StopSender> stop_sender_;
  support::async::AsyncMutex task_mutex_;
  std::optional<EndReceiver> task_;
  support::async::Notify stopped_signal_;
  std::atomic<bool> stopped_{false};
  Messages messages_;
};

}  // namespace korvel::server
