#pragma once
// The one entry point of the front-end's commands: `invoke_dispatch` finds a command by its exact
// name in the one table of commands, reads its argument record from the call's payload by key
// (arguments.hpp), runs its handler (at once on the caller's thread, or on the blocking pool for an
// at-once handler that waits on files, or as a detached task that owns the call) and hands exactly
// one answer to the call's responder: the result envelope's JSON text, or a rejection text (an
// argument that cannot be read, or a failure that escaped the handler, which is logged).
//
// Each row carries its handler: a row is written as `CommandRow("get_boards", handler<get_boards>)`,
// and its mode and argument record follow from the handler's signature:
//   boost::asio::awaitable<Answer> f(std::shared_ptr<const Call>, Arguments)   a task
//   Answer f(const Call&, const Arguments&)                                      at once
// (either without the record for a command that takes no arguments). There is no row without one.
// A task takes its record by value: it owns it across its suspensions.
// Name and argument rejections log nothing.

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "desktop/frontend/commands/arguments.hpp"
#include "shell/shell.hpp"
#include "support/json/readers.hpp"
#include "support/json/value.hpp"

namespace korvel::desktop::frontend::commands {

enum class Mode : std::uint8_t { at_once, task };

// The answer: the JSON text of a success (the envelope, or null), or the rejection's text.
using Answer = std::expected<std::string, std::string>;
using Respond = std::function<void(Answer)>;

// Thrown by a handler that looks up managed state that was never put in place; answered as a
// rejection with "state() called before manage() for <type>".
class MissingState : public std::runtime_error {
 public:
  explicit MissingState(std::string_view type);
};

// What a handler sees of its call: the argument record read, and the managed state.
struct Call {
  std::string name;
  std::any arguments;
  std::shared_ptr<const shell::ManagedState> state;
  boost::asio::any_io_executor executor;
  // The caller's blocking pool, where it gives one: what a task waits on files for goes there.
  boost::asio::any_io_executor blocking{};

  // The call's argument record, of the type its row reads.
  template <class A>
  const A& args() const {
    return std::any_cast<const A&>(arguments);
  }
  // The managed object of type T; throws MissingState naming `type` when there is none.
  template <class T>
  std::shared_ptr<T> require(std::string_view type) const {
    auto value = state ? state->get<T>() : nullptr;
    if (!value) throw MissingState(type);
    return value;
  }
};

using CallPtr = std::shared_ptr<const Call>;

// The handler signatures a row takes, with the argument record each reads.
template <class F>
struct HandlerTraits;
template <class A>
struct HandlerTraits<boost::asio::awaitable<Answer> (*)(CallPtr, A)> {
  using Arguments = A;
  static constexpr Mode mode = Mode::task;
  static constexpr bool reads_record = true;
};
template <>
struct HandlerTraits<boost::asio::awaitable<Answer> (*)(CallPtr)> {
  using Arguments = NoArguments;
  static constexpr Mode mode = Mode::task;
  static constexpr bool reads_record = false;
};
template <class A>
struct HandlerTraits<Answer (*)(const Call&, const A&)> {
  using Arguments = A;
  static constexpr Mode mode = Mode::at_once;
  static constexpr bool reads_record = true;
};
template <>
struct HandlerTraits<Answer (*)(const Call&)> {
  using Arguments = NoArguments;
  static constexpr Mode mode = Mode::at_once;
  static constexpr bool reads_record = false;
};

template <class F>
concept CommandHandler = requires { typename HandlerTraits<F>::Arguments; };

template <auto body>
  requires CommandHandler<decltype(body)>
struct Handler {};

// The handler a row runs: `handler<get_boards>`.
template <auto body>
  requires CommandHandler<decltype(body)>
inline constexpr Handler<body> handler{};

namespace command_rows {

template <class A>
std::expected<std::any, std::string> read_record(std::string_view command, const Payload& payload) {
  auto read = read_arguments<A>(command, payload);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::any(std::move(*read));
}

template <auto body>
Answer run_at_once(const Call& call) {
  using Traits = HandlerTraits<decltype(body)>;
  if constexpr (Traits::reads_record) {
    return body(call, call.args<typename Traits::Arguments>());
  } else {
    return body(call);
  }
}

// The record moves from the call into the handler, which owns it for the whole task.
template <auto body>
boost::asio::awaitable<Answer> run_task(std::shared_ptr<Call> call) {
  using Traits = HandlerTraits<decltype(body)>;
  if constexpr (Traits::reads_record) {
    using A = typename Traits::Arguments;
    A arguments = std::move(*std::any_cast<A>(&call->arguments));
    return body(std::move(call), std::move(arguments));
  } else {
    return body(std::move(call));
  }
}

}  // namespace command_rows

// A row's flags beside its handler.
enum class RowFlag : std::uint8_t {
  none = 0,
  // An at-once handler that waits on files (a save with its fsyncs): the dispatch runs it on the
  // caller's blocking pool, where one is given, and answers from there.
  waits_on_files = 1,
  // The command reads no application handle.
  no_application = 2,
  // Both: it reads no application handle and waits (on files or the network's resolver).
  no_application_waits = 3,
};

class CommandRow {
 public:
  template <auto body>
  CommandRow(std::string_view name, Handler<body>, RowFlag flag = RowFlag::none)
      : name(name),
        mode(HandlerTraits<decltype(body)>::mode),
        arguments(describe_arguments<typename HandlerTraits<decltype(body)>::Arguments>()),
        application(flag != RowFlag::no_application && flag != RowFlag::no_application_waits),
        blocking(flag == RowFlag::waits_on_files || flag == RowFlag::no_application_waits),
        read_(&command_rows::read_record<typename HandlerTraits<decltype(body)>::Arguments>) {
    if constexpr (HandlerTraits<decltype(body)>::mode == Mode::task) {
      task_ = &command_rows::run_task<body>;
    } else {
      at_once_ = &command_rows::run_at_once<body>;
    }
  }

  std::string_view name;
  Mode mode;
  // The argument record's members, in reading order.
  std::vector<Argument> arguments;
  // Whether the command reads the application handle (every command but get_addresses).
  bool application = true;
  bool blocking = false;

  // The argument record (in a std::any), or the rejection text.
  std::expected<std::any, std::string> read(const Payload& payload) const { return read_(name, payload); }
  // The handler of an at-once row, and of a task row.
  Answer run(const Call& call) const { return at_once_(call); }
  boost::asio::awaitable<Answer> run(std::shared_ptr<Call> call) const { return task_(std::move(call)); }

 private:
  std::expected<std::any, std::string> (*read_)(std::string_view, const Payload&);
  Answer (*at_once_)(const Call&) = nullptr;
  boost::asio::awaitable<Answer> (*task_)(std::shared_ptr<Call>) = nullptr;
};

// Every command, in the order of their names.
const std::vector<CommandRow>& command_table();
// The row of exactly this name, or null.
const CommandRow* find_command(std::string_view name);

// Each category's rows, one file each.
std::vector<CommandRow> board_commands();
std::vector<CommandRow> item_commands();
std::vector<CommandRow> profile_commands();
std::vector<CommandRow> event_commands();
std::vector<CommandRow> event_group_commands();
std::vector<CommandRow> queue_commands();
std::vector<CommandRow> routine_commands();
std::vector<CommandRow> variable_commands();
std::vector<CommandRow> client_commands();
std::vector<CommandRow> settings_commands();
std::vector<CommandRow> analytics_commands();
std::vector<CommandRow> hotkey_commands();
std::vector<CommandRow> file_commands();
std::vector<CommandRow> iconset_commands();
std::vector<CommandRow> transfer_commands();
std::vector<CommandRow> plugin_commands();
std::vector<CommandRow> marketplace_commands();

using AtOnceBody = std::function<Answer(const Call&)>;
using TaskBody = std::function<boost::asio::awaitable<Answer>(CallPtr)>;

// Bodies that stand in for the rows' own handlers (tests and benchmarks run the dispatch without
// the services). Registering a name that is not in the table, or under the other mode, or twice,
// is a programming fault: it is refused (false) and logged.
class Bodies {
 public:
  bool at_once(std::string_view name, AtOnceBody body);
  bool task(std::string_view name, TaskBody body);

  const AtOnceBody* find_at_once(std::string_view name) const;
  const TaskBody* find_task(std::string_view name) const;
  std::size_t size() const { return at_once_.size() + task_.size(); }

 private:
  std::map<std::string, AtOnceBody, std::less<>> at_once_;
  std::map<std::string, TaskBody, std::less<>> task_;
};

struct DispatchContext {
  std::shared_ptr<const shell::ManagedState> state;
  // Where task commands run.
  boost::asio::any_io_executor executor;
  // Bodies that stand in for the rows' handlers; a row without one then answers that it is not
  // built. The rows' own handlers run when null.
  const Bodies* bodies = nullptr;
  // Where the at-once handlers that block run; on the caller's thread when there is none.
  boost::asio::any_io_executor blocking{};
};

// True when `name` is one of the commands (it has answered, or its task has started and will
// answer); false for any other name, after dropping the call without answering: the caller then
// rejects it with not_found_text(name).
bool invoke_dispatch(const DispatchContext& context, std::string name, Payload payload, Respond respond);

// "Command <name> not found"
std::string not_found_text(std::string_view name);

}  // namespace korvel::desktop::frontend::commands
