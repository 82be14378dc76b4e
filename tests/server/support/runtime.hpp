#pragma once
// A runtime for server tests: one io_context run by a few threads for the servers under test, and a
// thread pool standing in for the blocking pool. Test bodies stay synchronous and drive the servers
// with the blocking clients of http_client.hpp.

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace korvel::server::testkit {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 3);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::any_io_executor blocking() { return pool_.get_executor(); }

  // Runs `task` on the runtime and waits for its result; a task that has not finished within the
  // limit fails the calling test with an exception instead of hanging it.
  template <class T>
  T run(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto future = boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      throw std::runtime_error("task did not finish in time");
    }
    return future.get();
  }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_{2};
  std::vector<std::thread> threads_;
};

}  // namespace korvel::server::testkit
