#pragma once
// A runtime pool and a blocking pool that both outlive the tasks run on them. Work handed to the
// blocking pool keeps touching the runtime's executor briefly after its result was delivered, so the
// runtime must not go away when the task ends (as run_async's io_context does); the blocking pool is
// joined first.

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace korvel::test_support {

struct BlockingRuntime {
  boost::asio::thread_pool runtime{2};
  boost::asio::thread_pool blocking{2};

  ~BlockingRuntime() {
    blocking.join();
    runtime.join();
  }

  boost::asio::any_io_executor blocking_executor() { return blocking.get_executor(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto result = boost::asio::co_spawn(runtime, std::move(task), boost::asio::use_future);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      throw std::runtime_error("task did not finish within 20 s");
    }
    return result.get();
  }
};

}  // namespace korvel::test_support
