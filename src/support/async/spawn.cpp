#include "support/async/spawn.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "support/log/log.hpp"

namespace korvel::support::async {

namespace {

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::string_view name) {
  boost::asio::co_spawn(executor, std::move(task),
                        [name = std::string(name)](const std::exception_ptr& failure) {
                          if (!failure) return;
                          KLOG(error, "support::async", "detached task failed",
                               {{"task", name}, {"error", describe(failure)}});
                        });
}

}  // namespace korvel::support::async
