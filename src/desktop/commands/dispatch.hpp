#pragma once
// The one entry point of the front-end's commands: `invoke_dispatch` finds a command by its exact
// name in the one table of 97 commands, reads its arguments in table order from the call's payload,
// runs it (at once on the caller's thread, or on the blocking pool for an at-once body that waits on
// files, or as a detached task that owns the call) and hands
// exactly one answer to the call's responder: the result envelope's JSON text, or a rejection text
// (an argument that cannot be read, or a failure that escaped the body, which is logged).
//
// A command's body is registered by name (Bodies); a row without a body answers a rejection
// saying so. Name and argument rejections log nothing.

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "shell/shell.hpp"
#include "support/json/readers.hpp"
#include "support/json/value.hpp"

namespace korvel::desktop::commands {

namespace json = support::json;

enum class Mode : std::uint8_t { at_once, task };

// Reads one present argument value.
using ReadArgument = std::expected<std::any, json::ParseError> (*)(const json::Value&);

struct Argument {
  std::string_view key;
  std::string_view type;  // as the table names it: "i32", "text", "optional i32", "SetItemDto", ...
  ReadArgument read;
  bool optional = false;  // absent reads as none (an empty std::optional of the argument's type)
};

struct CommandRow {
  std::string_view name;
  Mode mode;
  std::vector<Argument> arguments;
  // Whether the command reads the application handle (every command but get_addresses).
  bool application = true;
};

// Every command, in the order of their names.
const std::vector<CommandRow>& command_table();
// The row of exactly this name, or null.
const CommandRow* find_command(std::string_view name);

// A call's payload: JSON, or raw bytes (which no keyed argument can be read from).
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<json::Value, Bytes>;

// The answer: the JSON text of a success (the envelope, or null), or the rejection's text.
using Answer = std::expected<std::string, std::string>;
using Respond = std::function<void(Answer)>;

// Thrown by a body that looks up managed state that was never put in place; answered as a
// rejection with "state() called before manage() for <type>".
class MissingState : public std::runtime_error {
 public:
  explicit MissingState(std::string_view type);
};

// What a body sees of its call: the arguments read, in table order, and the managed state.
struct Call {
  std::string name;
  std::vector<std::any> arguments;
  std::shared_ptr<const shell::ManagedState> state;
  boost::asio::any_io_executor executor;

  template <class T>
  const T& arg(std::size_t index) const {
    return std::any_cast<const T&>(arguments.at(index));
  }
  // The managed object of type T; throws MissingState naming `type` when there is none.
  template <class T>
  std::shared_ptr<T> require(std::string_view type) const {
    auto value = state ? state->get<T>() : nullptr;
    if (!value) throw MissingState(type);
    return value;
  }
};

using AtOnceBody = std::function<Answer(const Call&)>;
using TaskBody = std::function<boost::asio::awaitable<Answer>(std::shared_ptr<const Call>)>;

// The bodies of the commands, by name. Registering a name that is not in the table, or under the
// other mode, or twice, is a programming fault: it is refused (false) and logged.
class Bodies {
 public:
  bool at_once(std::string_view name, AtOnceBody body);
  // An at-once body that waits on files (a save with its fsyncs): the dispatch runs it on the
  // caller's blocking pool, where one is given, and answers from there.
  bool at_once_blocking(std::string_view name, AtOnceBody body);
  bool task(std::string_view name, TaskBody body);

  const AtOnceBody* find_at_once(std::string_view name) const;
  bool blocks(std::string_view name) const { return blocking_.contains(name); }
  const TaskBody* find_task(std::string_view name) const;
  std::size_t size() const { return at_once_.size() + task_.size(); }

 private:
  std::map<std::string, AtOnceBody, std::less<>> at_once_;
  std::map<std::string, TaskBody, std::less<>> task_;
  std::set<std::string, std::less<>> blocking_;
};

// The program's bodies: the system commands, and the deck editing commands (deck_bodies.cpp).
void add_system_bodies(Bodies& bodies);
void add_deck_bodies(Bodies& bodies);
// Both, registered once.
const Bodies& program_bodies();

struct DispatchContext {
  std::shared_ptr<const shell::ManagedState> state;
  // Where task commands run.
  boost::asio::any_io_executor executor;
  // The bodies to run; the program's own when null.
  const Bodies* bodies = nullptr;
  // Where the at-once bodies that block run; on the caller's thread when there is none.
  boost::asio::any_io_executor blocking{};
};

// True when `name` is one of the commands (it has answered, or its task has started and will
// answer); false for any other name, after dropping the call without answering: the caller then
// rejects it with not_found_text(name).
bool invoke_dispatch(const DispatchContext& context, std::string name, Payload payload, Respond respond);

// "Command <name> not found"
std::string not_found_text(std::string_view name);

// ---- helpers for the table's argument readers

template <class T>
std::expected<std::any, json::ParseError> read_any(const json::Value& value) {
  auto read = json::read_as<T>(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::any(std::move(*read));
}

}  // namespace korvel::desktop::commands
