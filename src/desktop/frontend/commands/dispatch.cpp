#include "desktop/frontend/commands/dispatch.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "support/async/blocking.hpp"
#include "support/async/spawn.hpp"
#include "support/json/canonical.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::frontend::commands {

namespace {

constexpr std::string_view dispatch_log = "desktop_lib::commands";

// Hands over exactly one answer: the first one given; a call dropped without one is answered as
// cancelled.
class Answerer {
 public:
  explicit Answerer(Respond respond) : respond_(std::move(respond)) {}
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;
  // Goes through `answer`, so it does nothing once a real answer was given. It matters when a task
  // or a posted job is destroyed before it finishes.
  ~Answerer() { answer(std::unexpected(std::string("the command ended without an answer"))); }

  void answer(Answer value) {
    Respond respond;
    {
      std::lock_guard lock(mutex_);
      // Taken out under the lock but called after it is released, so a slow responder, or one that
      // comes back here, does not meet a held mutex.
      respond = std::move(respond_);
      // A moved-from `std::function` is left unspecified; the explicit null is what makes a second
      // answer find nothing to call.
      respond_ = nullptr;
    }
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

// What a task still needs after `invoke_dispatch` has returned. The context is copied, but its
// `bodies` is a plain pointer, so that object must outlive the task.
struct TaskCall {
  const CommandRow* row = nullptr;
  std::string name;
  Payload payload;
  DispatchContext context;
  std::unique_ptr<Answerer> answerer;
};

boost::asio::awaitable<void> run_task(std::shared_ptr<TaskCall> task) {
  auto arguments = task->row->read(task->payload);
  if (!arguments) {
    task->answerer->answer(std::unexpected(std::move(arguments.error())));
    co_return;
  }
  // Null means the row's own handler runs. Once `bodies` is given, a name missing from it is
  // rejected and never falls back to that handler.
  const TaskBody* body = nullptr;
  if (task->context.bodies != nullptr) {
    body = task->context.bodies->find_task(task->name);
    if (body == nullptr) {
      task->answerer->answer(std::unexpected(not_built(task->name)));
      co_return;
    }
  }
  auto call = std::make_shared<Call>();
  call->name = task->name;
  call->arguments = std::move(*arguments);
  call->state = task->context.state;
  call->executor = task->context.executor;
  call->blocking = task->context.blocking;
  // The record has been read by now, so the raw payload need not stay in memory while the handler
  // is suspended.
  task->payload = Bytes{};
  std::optional<Answer> answer;
  try {
    // Creating the awaitable belongs inside the try too: a handler that is no coroutine itself
    // runs, and can throw, right at this call.
    boost::asio::awaitable<Answer> running =
        body != nullptr ? (*body)(std::move(call)) : task->row->run(std::move(call));
    answer.emplace(co_await std::move(running));
  } catch (const std::exception& e) {
    answer.emplace(std::unexpected(failure_text(task->name, e.what())));
  } catch (...) {
    answer.emplace(std::unexpected(failure_text(task->name, "unknown exception")));
  }
  // Outside the try, so an exception from the responder is not taken for a failure of the command.
  task->answerer->answer(std::move(*answer));
}

}  // namespace

MissingState::MissingState(std::string_view type)
    : std::runtime_error(fmt::format("state() called before manage() for {}", type)) {}

namespace {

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
  // `emplace` keeps the body registered first and gives false for a second one under the same
  // name.
  return at_once_.emplace(std::string(name), std::move(body)).second;
}

bool Bodies::task(std::string_view name, TaskBody body) {
  if (!check_row(name, Mode::task) || !body) return false;
  return task_.emplace(std::string(name), std::move(body)).second;
}

const AtOnceBody* Bodies::find_at_once(std::string_view name) const {
  auto it = at_once_.find(name);
  // Map nodes do not move, so the pointer stays good while later bodies are added.
  return it == at_once_.end() ? nullptr : &it->second;
}

const TaskBody* Bodies::find_task(std::string_view name) const {
  auto it = task_.find(name);
  return it == task_.end() ? nullptr : &it->second;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool invoke_dispatch(const DispatchContext& context, std::string name, Payload payload, Respond respond) {
  const CommandRow* row = find_command(name);
  // Returns before an `Answerer` exists; otherwise its destructor would answer a call that the
  // caller is to reject itself.
  if (row == nullptr) return false;
  if (auto* value = std::get_if<json::Value>(&payload)) json::canonicalize(*value);
  if (row->mode == Mode::task) {
    auto task = std::make_shared<TaskCall>();
    task->row = row;
    task->name = std::move(name);
    task->payload = std::move(payload);
    task->context = context;
    task->answerer = std::make_unique<Answerer>(std::move(respond));
    support::async::spawn_detached(context.executor, run_task(std::move(task)), "command");
    return true;
  }
  // Shared because the job below captures it by copy, and an `Answerer` cannot be copied.
  auto answerer = std::make_shared<Answerer>(std::move(respond));
  auto arguments = row->read(payload);
  if (!arguments) {
    answerer->answer(std::unexpected(std::move(arguments.error())));
    return true;
  }
  const AtOnceBody* body = nullptr;
  if (context.bodies != nullptr) {
    body = context.bodies->find_at_once(name);
    if (body == nullptr) {
      answerer->answer(std::unexpected(not_built(name)));
      return true;
    }
  }
  auto call = std::make_shared<Call>();
  call->name = name;
  call->arguments = std::move(*arguments);
  call->state = context.state;
  call->executor = context.executor;
  call->blocking = context.blocking;
  // The job owns the call and its answerer; the rows live as long as the program, stand-in bodies
  // as long as the test.
  auto run = [row, body, call, answerer] {
    try {
      answerer->answer(body != nullptr ? (*body)(*call) : row->run(*call));
    } catch (const std::exception& e) {
      answerer->answer(std::unexpected(failure_text(call->name, e.what())));
    } catch (...) {
      answerer->answer(std::unexpected(failure_text(call->name, "unknown exception")));
    }
  };
  // Both conditions are needed: without a pool even a blocking handler runs here and has answered
  // before the return, whereas a posted one may answer later.
  if (context.blocking && row->blocking) {
    support::async::post_blocking(context.blocking, std::move(run), "command");
  } else {
    run();
  }
  return true;
}

}  // namespace korvel::desktop::frontend::commands
