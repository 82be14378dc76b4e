// The event group commands: groups listed, created, renamed, switched on and off and deleted, each
// under the event group service's mutex.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

namespace event_group_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace svc = application::services;

// Not a coroutine itself: it hands back the awaitable that `under_lock` makes, and `run_task` in
// the dispatch awaits it.
awaitable<Answer> get_event_groups(CallPtr call) {
  return under_lock(call, &AppServices::event_group_service,
                    [](svc::EventGroupService& s) { return s.get_event_groups(); });
}

// The parameter ends when this function returns, before the awaited work is done, so the lambda
// must own the record; a capture by reference would dangle.
awaitable<Answer> create_event_group(CallPtr call, NameArgument args) {
  return under_lock(call, &AppServices::event_group_service,
                    [args = std::move(args)](svc::EventGroupService& s) { return s.create_event_group(args.name); });
}

awaitable<Answer> rename_event_group(CallPtr call, IdAndName args) {
  return under_lock(call, &AppServices::event_group_service, [args = std::move(args)](svc::EventGroupService& s) {
    return s.rename_event_group(args.id, args.name);
  });
}

// Captured by copy instead of moved, but for the same reason: the lambda may not refer to the
// parameter.
awaitable<Answer> set_event_group_enabled(CallPtr call, IdAndEnabled args) {
  return under_lock(call, &AppServices::event_group_service,
                    [args](svc::EventGroupService& s) { return s.set_event_group_enabled(args.id, args.enabled); });
}

awaitable<Answer> delete_event_group(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::event_group_service,
                    [args](svc::EventGroupService& s) { return s.delete_event_group(args.id); });
}

}  // namespace event_group_handlers

// Each handler takes a `CallPtr` and returns an awaitable, so all five rows get the task mode;
// only `get_event_groups` has no record to read.
std::vector<CommandRow> event_group_commands() {
  using namespace event_group_handlers;
  // A row keeps its name as a `string_view`, so the name must outlive the table, as these literals
  // do. The text is matched exactly: a handler renamed in C++ leaves the command's name as it is,
  // while a changed literal makes the old name unknown to `find_command`.
  return {
      CommandRow("get_event_groups", handler<get_event_groups>),
      CommandRow("create_event_group", handler<create_event_group>),
      CommandRow("rename_event_group", handler<rename_event_group>),
      CommandRow("set_event_group_enabled", handler<set_event_group_enabled>),
      CommandRow("delete_event_group", handler<delete_event_group>),
  };
}

}  // namespace korvel::desktop::frontend::commands
