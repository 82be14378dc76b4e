// The routine commands: routines listed, created, renamed, duplicated, deleted, their actions read
// and written, and a routine tried out. Each takes the routine service under its mutex; the
// navigator a try-out needs is built before the lock.

#include <memory>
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

namespace routine_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace svc = application::services;

// The new routine arrives together with its actions, so one command creates both and no second
// call is needed to fill it.
struct CreateRoutineArguments {
  std::string name;
  std::vector<SetActionDto> actions;
  static constexpr auto arguments() {
    return std::make_tuple(argument("name", &CreateRoutineArguments::name),
                           argument("actions", &CreateRoutineArguments::actions));
  }
};

// The whole routine is nested under "routine", so there is no separate id argument.
struct SetRoutineActionsArguments {
  SetRoutineActionsDto routine;
  static constexpr auto arguments() {
    return std::make_tuple(argument("routine", &SetRoutineActionsArguments::routine));
  }
};

// Here and below the function only builds the awaitable and returns it. The lambdas own copies of
// their arguments because the parameters end with the function.
awaitable<Answer> get_routines(CallPtr call) {
  return under_lock(call, &AppServices::routine_service, [](svc::RoutineService& s) { return s.get_routines(); });
}

awaitable<Answer> get_routine_actions(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::routine_service,
                    [args](svc::RoutineService& s) { return s.get_routine_actions(args.id); });
}

// The arguments are moved into the lambda, which spares a copy of the action list. Inside it they
// are const, so the service gets the list without being able to take it over.
awaitable<Answer> create_routine(CallPtr call, CreateRoutineArguments args) {
  return under_lock(call, &AppServices::routine_service, [args = std::move(args)](svc::RoutineService& s) {
    return s.create_routine(args.name, args.actions);
  });
}

// Passes only the id and the name; the actions are changed through set_routine_actions.
awaitable<Answer> rename_routine(CallPtr call, IdAndName args) {
  return under_lock(call, &AppServices::routine_service,
                    [args = std::move(args)](svc::RoutineService& s) { return s.rename_routine(args.id, args.name); });
}

// Hands over the id alone, so the name of the copy is the service's choice.
awaitable<Answer> duplicate_routine(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::routine_service,
                    [args](svc::RoutineService& s) { return s.duplicate_routine(args.id); });
}

awaitable<Answer> delete_routine(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::routine_service,
                    [args](svc::RoutineService& s) { return s.delete_routine(args.id); });
}

// The id is not passed separately: the service has to take it from the record.
awaitable<Answer> set_routine_actions(CallPtr call, SetRoutineActionsArguments args) {
  return under_lock(call, &AppServices::routine_service,
                    [args = std::move(args)](svc::RoutineService& s) { return s.set_routine_actions(args.routine); });
}

// Being no coroutine, this builds the navigator at the moment of the call and not when the
// awaitable is first resumed.
awaitable<Answer> test_routine(CallPtr call, IdArgument args) {
  // Must stay outside the lambda: whatever navigator() does then never happens while the routine
  // service's mutex is held. The lambda captures the result by value, so it lives as long as the
  // try-out needs it.
  auto navigator = services_of(*call)->navigator();
  return under_lock(call, &AppServices::routine_service,
                    [navigator, args](svc::RoutineService& s) { return s.test_routine(args.id, navigator); });
}

}  // namespace routine_handlers

// Each row instantiates handler with one function, which lets commands with and without an
// argument record stand in the same table.
std::vector<CommandRow> routine_commands() {
  using namespace routine_handlers;
  return {
      CommandRow("get_routines", handler<get_routines>),
      CommandRow("get_routine_actions", handler<get_routine_actions>),
      CommandRow("create_routine", handler<create_routine>),
      CommandRow("rename_routine", handler<rename_routine>),
      CommandRow("duplicate_routine", handler<duplicate_routine>),
      CommandRow("delete_routine", handler<delete_routine>),
      CommandRow("set_routine_actions", handler<set_routine_actions>),
      CommandRow("test_routine", handler<test_routine>),
  };
}

}  // namespace korvel::desktop::frontend::commands
