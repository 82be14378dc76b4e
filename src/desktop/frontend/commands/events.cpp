// The event commands: events listed, created, written, switched on and off, duplicated, deleted and
// tried out. Each takes the event service under its mutex; the navigator a try-out needs is built
// before the lock, and its run locks the action service.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

namespace event_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace svc = application::services;

// `arguments()` ties each payload key to a member, so "eventGroupId" fills `event_group_id`. The
// keys are what callers send: a member can be renamed freely, a key cannot.
struct CreateEventArguments {
  std::string name;
  // Optional, so that having no group stays distinct from an id of 0; `create_event` is handed the
  // optional itself, and `queue_id` likewise.
  std::optional<std::int32_t> event_group_id;
  std::optional<std::int32_t> queue_id;
  std::vector<SetActionDto> actions;
  static constexpr auto arguments() {
    return std::make_tuple(argument("name", &CreateEventArguments::name),
                           argument("eventGroupId", &CreateEventArguments::event_group_id),
                           argument("queueId", &CreateEventArguments::queue_id),
                           argument("actions", &CreateEventArguments::actions));
  }
};

// The DTO is one argument under the key "event", so its members sit one level down in the payload,
// not beside the key.
struct SetEventArguments {
  SetEventDto event;
  static constexpr auto arguments() { return std::make_tuple(argument("event", &SetEventArguments::event)); }
};

// Uses the key "event" as `SetEventArguments` does, but with another DTO. Which of the two is read
// follows from the handler's signature, not from the payload.
struct SetEventActionsArguments {
  SetEventActionsDto event;
  static constexpr auto arguments() { return std::make_tuple(argument("event", &SetEventActionsArguments::event)); }
};

// Takes no record, so its row reads `NoArguments`.
awaitable<Answer> get_events(CallPtr call) {
  return under_lock(call, &AppServices::event_service, [](svc::EventService& s) { return s.get_events(); });
}

awaitable<Answer> get_event_actions(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::event_service,
                    [args](svc::EventService& s) { return s.get_event_actions(args.id); });
}

// The record, with its list of actions, is moved into the lambda, since the parameter is gone once
// this function returns. The lambda is not mutable, so the service sees the members as const and
// copies what it wants to keep.
awaitable<Answer> create_event(CallPtr call, CreateEventArguments args) {
  return under_lock(call, &AppServices::event_service, [args = std::move(args)](svc::EventService& s) {
    return s.create_event(args.name, args.event_group_id, args.queue_id, args.actions);
  });
}

awaitable<Answer> set_event(CallPtr call, SetEventArguments args) {
  return under_lock(call, &AppServices::event_service,
                    [args = std::move(args)](svc::EventService& s) { return s.set_event(args.event); });
}

awaitable<Answer> set_event_enabled(CallPtr call, IdAndEnabled args) {
  return under_lock(call, &AppServices::event_service,
                    [args](svc::EventService& s) { return s.set_event_enabled(args.id, args.enabled); });
}

// Moved for the same reason as in `create_event`: the work outlives the parameter.
awaitable<Answer> set_event_actions(CallPtr call, SetEventActionsArguments args) {
  return under_lock(call, &AppServices::event_service,
                    [args = std::move(args)](svc::EventService& s) { return s.set_event_actions(args.event); });
}

awaitable<Answer> delete_event(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::event_service,
                    [args](svc::EventService& s) { return s.delete_event(args.id); });
}

awaitable<Answer> duplicate_event(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::event_service,
                    [args](svc::EventService& s) { return s.duplicate_event(args.id); });
}

// Runs in two steps: the navigator is fetched during the plain call, and the try-out itself
// happens later, when the returned awaitable is run.
awaitable<Answer> test_event(CallPtr call, IdArgument args) {
  // Stays outside the lambda so that it does not run under the event service's mutex. An exception
  // here leaves before any awaitable exists; the dispatch still catches it, because it calls the
  // handler inside its try.
  auto navigator = services_of(*call)->navigator();
  // The lambda holds its own copies of the navigator and the id, as both locals end at this
  // return.
  return under_lock(call, &AppServices::event_service,
                    [navigator, args](svc::EventService& s) { return s.test_event(args.id, navigator); });
}

}  // namespace event_handlers

std::vector<CommandRow> event_commands() {
  using namespace event_handlers;
  // No row passes a flag, so each counts as reading the application handle. A handler left out of
  // this list cannot be reached by name, even though it compiles.
  return {
      CommandRow("get_events", handler<get_events>),
      CommandRow("get_event_actions", handler<get_event_actions>),
      CommandRow("create_event", handler<create_event>),
      CommandRow("set_event", handler<set_event>),
      CommandRow("set_event_enabled", handler<set_event_enabled>),
      CommandRow("set_event_actions", handler<set_event_actions>),
      CommandRow("delete_event", handler<delete_event>),
      CommandRow("duplicate_event", handler<duplicate_event>),
      CommandRow("test_event", handler<test_event>),
  };
}

}  // namespace korvel::desktop::frontend::commands
