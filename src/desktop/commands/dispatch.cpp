/*
 * Takes a command by name with its payload, reads the arguments by the command table and runs the
 * registered body, giving the outcome to the caller's respond callback. Task commands are spawned
 * on the context's executor and read their arguments there; at-once commands read them on the
 * calling thread and run there or on the blocking executor. Both kinds answer through an Answerer,
 * which keeps the callback from being called twice. Bodies must be registered before a call can
 * find them, and the set must outlive every call that uses it.
 */
#include "desktop/commands/dispatch.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "support/async/spawn.hpp"
#include "support/json/canonical.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::commands {

namespace {

constexpr std::string_view dispatch_log = "desktop_lib::commands";

// With key `id` and command `rename_queue` the text begins "invalid args `id` for command
// `rename_queue`: " and the reason follows.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads the row's arguments in order; the first that cannot be read gives the rejection text.
std::expected<std::vector<std::any>, std::string> read_arguments(const CommandRow& row, const Payload& payload) {
  std::vector<std::any> values;
  values.reserve(row.arguments.size());
  const json::Value* object = std::get_if<json::Value>(&payload);
  for (const Argument& argument : row.arguments) {
    // Only a command that takes arguments is refused for a bytes payload; with an empty row the
    // loop never runs.
    if (object == nullptr) {
      return std::unexpected(argument_error(
          argument.key, row.name,
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", row.name,
                      argument.key)));
    }
    const json::Value* found = nullptr;
    // A JSON value that is not an object has no members, so each key counts as missing.
    if (object->is_object()) {
      for (const json::Member& member : object->object()) {
        if (member.key == argument.key) {
          found = &member.value;
          break;
        }
      }
    }
    if (found == nullptr) {
      if (argument.optional) {
        // The placeholder is an empty optional 32-bit number whatever the argument, so a body must
        // read an optional argument as exactly that type. A key that is present, even with null,
        // goes to the argument's reader instead.
        values.emplace_back(std::optional<std::int32_t>());
        continue;
      }
      return std::unexpected(argument_error(
          argument.key, row.name, fmt::format("command {} missing required key {}", row.name, argument.key)));
    }
    auto value = argument.read(*found);
    if (!value) return std::unexpected(argument_error(argument.key, row.name, value.error().message));
    values.push_back(std::move(*value));
  }
  return values;
}

// Hands over exactly one answer: the first one given; a call dropped without one is answered as
// cancelled.
class Answerer {
 public:
  explicit Answerer(Respond respond) : respond_(std::move(respond)) {}
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;
  // Does nothing if an answer was already given, since the callback is gone by then.
  ~Answerer() { answer(std::unexpected(std::string("the command ended without an answer"))); }

  void answer(Answer value) {
    Respond respond;
    {
      std::lock_guard lock(mutex_);
      respond = std::move(respond_);
      // Cleared explicitly because a moved-from callable is not guaranteed to be empty.
      respond_ = nullptr;
    }
    // Called outside the lock, so a callback that leads back to this answerer does not deadlock.
    if (respond) respond(std::move(value));
  }

 private:
  std::mutex mutex_;
  Respond respond_;
};

std::string not_built(std::string_view name) { return fmt::format("command `{}` is not built yet", name); }

std::string failure_text(std::string_view name, std::string_view what) {
  KLOG(error, dispatch_log, "A command failed", {{"command", std::string(name)}, {"error", std::string(what)}});
  return fmt::format("command `{}` failed: {}", name, what);
}

// Owns what a task needs after invoke_dispatch has returned. If the coroutine is destroyed early,
// the answerer goes with it and reports the cancellation.
struct TaskCall {
  const CommandRow* row = nullptr;
  std::string name;
  Payload payload;
  DispatchContext context;
  const Bodies* bodies = nullptr;
  std::unique_ptr<Answerer> answerer;
};

boost::asio::awaitable<void> run_task(std::shared_ptr<TaskCall> task) {
  auto arguments = read_arguments(*task->row, task->payload);
  if (!arguments) {
    task->answerer->answer(std::unexpected(std::move(arguments.error())));
    co_return;
  }
  const TaskBody* body = task->bodies->find_task(task->name);
  if (body == nullptr) {
    task->answerer->answer(std::unexpected(not_built(task->name)));
    co_return;
  }
  auto call = std::make_shared<Call>();
  call->name = task->name;
  call->arguments = std::move(*arguments);
  call->state = task->context.state;
  call->executor = task->context.executor;
  // The arguments are already extracted, so the payload is released before a body that may run for
  // long.
  task->payload = Bytes{};
  std::optional<Answer> answer;
  try {
    // A body may be a plain function that throws before it returns an awaitable, so the call
    // itself sits inside the try block too.
    boost::asio::awaitable<Answer> running = (*body)(std::shared_ptr<const Call>(call));
    answer.emplace(co_await std::move(running));
  } catch (const std::exception& e) {
    answer.emplace(std::unexpected(failure_text(task->name, e.what())));
  } catch (...) {
    answer.emplace(std::unexpected(failure_text(task->name, "unknown exception")));
  }
  // Answered outside the try block, so an exception from the callback is not reported as a failure
  // of the command.
  task->answerer->answer(std::move(*answer));
}

}  // namespace

MissingState::MissingState(std::string_view type)
    : std::runtime_error(fmt::format("state() called before manage() for {}", type)) {}

namespace {

// Guards registration: the name must be in the table with the same mode, or dispatch would look
// for the body in the wrong map.
bool check_row(std::string_view name, Mode mode) {
  const CommandRow* row = find_command(name);
  if (row == nullptr || row->mode != mode) {
    KLOG(error, dispatch_log, "A command body does not match the table", {{"command", std::string(name)}});
    return false;
  }
  return true;
}

}  // namespace

bool Bodies::at_once(std::string_view name, AtOnceBody body) {
  if (!check_row(name, Mode::at_once) || !body) return false;
  // The first body registered under a name stays; a second one is refused with false.
  return at_once_.emplace(std::string(name), std::move(body)).second;
}

bool Bodies::at_once_blocking(std::string_view name, AtOnceBody body) {
  // Marked as blocking only after it was accepted, so a refused body leaves no mark.
  if (!at_once(name, std::move(body))) return false;
  blocking_.emplace(name);
  return true;
}

bool Bodies::task(std::string_view name, TaskBody body) {
  if (!check_row(name, Mode::task) || !body) return false;
  return task_.emplace(std::string(name), std::move(body)).second;
}

const AtOnceBody* Bodies::find_at_once(std::string_view name) const {
  // The pointer leads into the map, so it is good only while this Bodies exists.
  auto it = at_once_.find(name);
  return it == at_once_.end() ? nullptr : &it->second;
}

const TaskBody* Bodies::find_task(std::string_view name) const {
  auto it = task_.find(name);
  return it == task_.end() ? nullptr : &it->second;
}

const Bodies& program_bodies() {
  // Built once, on first use, and initialised safely even if several threads arrive together.
  static const Bodies bodies = [] {
    Bodies built;
    add_system_bodies(built);
    add_deck_bodies(built);
    return built;
  }();
  return bodies;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool invoke_dispatch(const DispatchContext& context, std::string name, Payload payload, Respond respond) {
  const CommandRow* row = find_command(name);
  // False means the name is unknown and respond was not called, so the caller has to answer. True
  // means the answer comes through respond, possibly before this returns.
  if (row == nullptr) return false;
  const Bodies* bodies = context.bodies != nullptr ? context.bodies : &program_bodies();
  // Done before the split by mode, so both kinds read their arguments from the same form.
  if (auto* value = std::get_if<json::Value>(&payload)) json::canonicalize(*value);
  if (row->mode == Mode::task) {
    auto task = std::make_shared<TaskCall>();
    task->row = row;
    task->name = std::move(name);
    task->payload = std::move(payload);
    task->context = context;
    task->bodies = bodies;
    task->answerer = std::make_unique<Answerer>(std::move(respond));
    support::async::spawn_detached(context.executor, run_task(std::move(task)), "command");
    return true;
  }
  auto answerer = std::make_shared<Answerer>(std::move(respond));
  auto arguments = read_arguments(*row, payload);
  if (!arguments) {
    answerer->answer(std::unexpected(std::move(arguments.error())));
    return true;
  }
  const AtOnceBody* body = bodies->find_at_once(name);
  if (body == nullptr) {
    answerer->answer(std::unexpected(not_built(name)));
    return true;
  }
  auto call = std::make_shared<Call>();
  call->name = name;
  call->arguments = std::move(*arguments);
  call->state = context.state;
  call->executor = context.executor;
  // The job owns the call and its answerer; the bodies live as long as the program (or the test).
  auto run = [body, call, answerer] {
    try {
      answerer->answer((*body)(*call));
    } catch (const std::exception& e) {
      answerer->answer(std::unexpected(failure_text(call->name, e.what())));
    } catch (...) {
      answerer->answer(std::unexpected(failure_text(call->name, "unknown exception")));
    }
  };
  // Without a blocking executor even a blocking body runs right here, on the caller's thread.
  if (context.blocking && bodies->blocks(name)) {
    boost::asio::post(context.blocking, std::move(run));
  } else {
    run();
  }
  return true;
}

}  // namespace korvel::desktop::commands
