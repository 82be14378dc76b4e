#pragma once
// Test runs of a stored action list from the desktop window, for the event and routine services.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/action_service.hpp"
#include "application/action_service/run_ports.hpp"
#include "domain/result.hpp"
#include "support/async/locked.hpp"

namespace korvel::application::services {

// Takes the action service's mutex, compiles the list for a run with no item and starts that run;
// gives success once it is started (its end is reported to no one) or the compile's error.
boost::asio::awaitable<domain::Result<void>> start_test_run(
    support::async::Locked<action_service::ActionService> action_service, std::int32_t action_list_id,
    std::shared_ptr<action_service::Navigator> navigator);

}  // namespace korvel::application::services
