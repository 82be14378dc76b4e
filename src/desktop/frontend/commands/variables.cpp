// The variable commands: variables listed, created, updated and deleted, under the mutex that
// guards the variable service beside it.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

namespace variable_handlers {

using boost::asio::awaitable;
namespace svc = application::services;

// The front-end sends the whole record under the single key "variable", so the fields are not
// arguments of their own.
struct CreateVariableArguments {
  CreateVariableDto variable;
  static constexpr auto arguments() {
    return std::make_tuple(argument("variable", &CreateVariableArguments::variable));
  }
};

struct UpdateVariableArguments {
  UpdateVariableDto variable;
  static constexpr auto arguments() {
    return std::make_tuple(argument("variable", &UpdateVariableArguments::variable));
  }
};

struct UuidArgument {
  std::string uuid;
  static constexpr auto arguments() { return std::make_tuple(argument("uuid", &UuidArgument::uuid)); }
};

// Visits whichever alternative the value holds and builds the domain value from that very type.
// Taken by value so that its content can be moved on.
domain::ScalarValue scalar_of(VariableValueDto value) {
  return std::visit([](auto v) { return domain::ScalarValue(std::move(v)); }, std::move(value));
}

// The variable service is guarded by a mutex of its own beside it.
template <class F>
awaitable<Answer> under_variable_lock(CallPtr call, F run) {
  // Kept as a local so that the service and its mutex outlive the wait. Locals end in reverse
  // order, so `hold` goes before the pointer that keeps its mutex.
  auto services = services_of(*call);
  auto hold = co_await services->variable_service.mutex->lock();
  // `run` is a parameter of this coroutine, so it and its captures stay in the frame until the
  // service's task has finished, even if that task refers to them. `hold` is still alive while
  // respond builds the answer, unlike in under_lock.
  auto result = co_await run(*services->variable_service.service);
  co_return respond(std::move(result));
}

awaitable<Answer> get_variables(CallPtr call) {
  // This and the handlers below are plain functions that return the helper's task without awaiting
  // it; the work starts once the caller awaits that task.
  return under_variable_lock(call, [](svc::VariableService& s) { return s.get_variables(); });
}

awaitable<Answer> create_variable(CallPtr call, CreateVariableArguments args) {
  // `args` is gone as soon as this function returns, before the task has run, so the lambda must
  // own the record; capturing it by reference would dangle.
  return under_variable_lock(call, [sent = std::move(args.variable)](svc::VariableService& s) {
    return s.create_variable(sent.name, sent.type, sent.persistent);
  });
}

awaitable<Answer> update_variable(CallPtr call, UpdateVariableArguments args) {
  return under_variable_lock(call, [sent = std::move(args.variable)](svc::VariableService& s) {
    // `sent` is const inside the lambda, so scalar_of receives a copy of the value.
    return s.update_variable(sent.uuid, sent.name, sent.persistent, scalar_of(sent.value));
  });
}

awaitable<Answer> delete_variable(CallPtr call, UuidArgument args) {
  // The uuid travels inside the lambda for the same reason as the records above.
  return under_variable_lock(
      call, [args = std::move(args)](svc::VariableService& s) { return s.delete_variable(args.uuid); });
}

}  // namespace variable_handlers

std::vector<CommandRow> variable_commands() {
  using namespace variable_handlers;
  return {
      CommandRow("get_variables", handler<get_variables>),
      CommandRow("create_variable", handler<create_variable>),
      CommandRow("update_variable", handler<update_variable>),
      CommandRow("delete_variable", handler<delete_variable>),
  };
}

}  // namespace korvel::desktop::frontend::commands
