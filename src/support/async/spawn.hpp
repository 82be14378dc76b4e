#pragma once
// Starting a detached task on the runtime. An exception that escapes the task is caught at its top
// and logged (error "detached task failed", target "support::async", fields task and error); it
// never goes unnoticed and never ends the process.

#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace korvel::support::async {

void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::string_view name);

}  // namespace korvel::support::async
