// The queue commands: queues listed, created, renamed and deleted, each under the queue service's
// mutex.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

namespace queue_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace svc = application::services;

// Returns the awaitable of under_lock directly and is no coroutine itself, so its lambda may not
// refer to the function's parameters.
awaitable<Answer> get_queues(CallPtr call) {
  return under_lock(call, &AppServices::queue_service, [](svc::QueueService& s) { return s.get_queues(); });
}

// args is this function's own copy, so it can be moved into the lambda, which then owns the name
// until the service call has run.
awaitable<Answer> create_queue(CallPtr call, NameArgument args) {
  return under_lock(call, &AppServices::queue_service,
                    [args = std::move(args)](svc::QueueService& s) { return s.create_queue(args.name); });
}

// Id and name travel together in one capture, so both outlive the return of this function.
awaitable<Answer> rename_queue(CallPtr call, IdAndName args) {
  return under_lock(call, &AppServices::queue_service,
                    [args = std::move(args)](svc::QueueService& s) { return s.rename_queue(args.id, args.name); });
}

// The argument is captured by copy for the same reason.
awaitable<Answer> delete_queue(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::queue_service,
                    [args](svc::QueueService& s) { return s.delete_queue(args.id); });
}

}  // namespace queue_handlers

// The names are plain strings with no tie to the function names, so both have to be edited when a
// command is renamed.
std::vector<CommandRow> queue_commands() {
  using namespace queue_handlers;
  return {
      CommandRow("get_queues", handler<get_queues>),
      CommandRow("create_queue", handler<create_queue>),
      CommandRow("rename_queue", handler<rename_queue>),
      CommandRow("delete_queue", handler<delete_queue>),
  };
}

}  // namespace korvel::desktop::frontend::commands
