/*
 * Starts the run through the locked service; `actions` lives until the coroutine returns, so the
 * lock spans the whole awaited start, not just the call.
 */
#include "application/services/test_runs.hpp"

#include <utility>

namespace korvel::application::services {

boost::asio::awaitable<domain::Result<void>> start_test_run(
    support::async::Locked<action_service::ActionService> action_service, std::int32_t action_list_id,
    std::shared_ptr<action_service::Navigator> navigator) {
  auto actions = co_await action_service.lock();
  co_return co_await actions->start_test_run(action_list_id, std::move(navigator));
}

}  // namespace korvel::application::services
