#pragma once
// The program's own application shell: the main-thread loop that runs every shell callback, the
// typed managed state, the command handlers the front-end invokes (name + JSON arguments -> a
// result envelope), the events emitted to the front-end (handed to every registered emit target),
// the custom URI schemes with their asynchronous responders, and the run events (an exit request
// that a handler may prevent).

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "domain/json_value.hpp"
#include "domain/result.hpp"

namespace korvel::shell {

using Json = domain::JsonValue;

// Runs posted work on the thread that calls run(), in order, until quit(). The loop is GLib's
// default main context, the one the native window and the tray's D-Bus calls are dispatched on, so
// that all of them and every shell callback share the one main thread.
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Any thread.
  void post(std::function<void()> work);
  // Returns the code given to quit().
  int run();
  void quit(int code);
  bool running() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// One object per type, shared; a type is managed at most once (a second manage() is refused).
class ManagedState {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// What a command answers: its value, or the error text shown to the front-end.
using CommandResult = std::expected<Json, std::string>;
using CommandHandler = std::function<boost::asio::awaitable<CommandResult>(Json arguments)>;

class Commands {
 public:
  // False when the name is taken already.
  bool add(std::string name, CommandHandler handler);
  bool has(std::string_view name) const;
  // {"ok": true, "value": ...} or {"ok": false, "error": "..."}; a name that no handler has gives
  // the error "unknown command `name`".
  boost::asio::awaitable<Json> invoke(std::string name, Json arguments) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Events to the front-end. Each emit reaches every target registered at that moment; with none,
// the event goes nowhere and that is not an error. Some events stand until something settles them
// (a device waiting for approval): their sources give them again to every page that opens later.
class Emitter {
 public:
  using Target = std::function<void(std::string_view event, const Json& payload)>;
  struct Event {
    std::string name;
    Json payload;
  };
  // The events that stand now.
  using StandingSource = std::function<std::vector<Event>()>;

  void add_target(Target target);
  // Fails only for an empty event name.
  domain::Result<void> emit(std::string_view event, const Json& payload) const;

  void add_standing(StandingSource source);
  // What every source gives now, in the order the sources were added.
  std::vector<Event> standing() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Target> targets_;
  std::vector<StandingSource> standing_;
};

// The answer of a custom scheme: a status, headers in order and the body.
struct SchemeResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
// Answers one request of a scheme: `path` is below the scheme's own prefix, query left out, still
// percent-encoded ("/arrows/icons/a.png" for "/icon/arrows/icons/a.png").
using SchemeHandler = std::function<boost::asio::awaitable<SchemeResponse>(std::string path)>;

class Schemes {
 public:
  bool add(std::string name, SchemeHandler handler);
  // Nothing when no handler has this name.
  std::optional<SchemeHandler> find(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SchemeHandler, std::less<>> handlers_;
};

// The shell's own request to end the program, with its code when it has one; `restart`: the
// program is to start itself again once the loop has ended.
struct ExitRequested {
  std::optional<int> code;
  bool restart = false;
};
// Answers whether the exit may go through (false prevents it).
using RunEventHandler = std::function<bool(const ExitRequested&)>;

class Shell {
 public:
  MainLoop& loop() { return loop_; }
  ManagedState& state() { return state_; }
  Commands& commands() { return commands_; }
  Emitter& events() { return events_; }
  Schemes& schemes() { return schemes_; }

  void set_run_event_handler(RunEventHandler handler);
  // Asks to end the program: on the main loop, the run-event handler sees the request and, unless
  // it prevents it, the loop ends with the code (0 when none). Any thread.
  void request_exit(std::optional<int> code = std::nullopt, bool restart = false);
  // Whether the program is to start itself again instead of exiting: the request that ended the
  // loop asked for a restart, and no exit asked for since stands against it. An exit outweighs a
  // restart from the moment it is asked for (also once the loop has ended) until the handler has
  // prevented it, or, where the handler holds it, until the handler lets go of it. A request the
  // handler prevented leaves nothing behind.
  bool restart_requested() const;
  // Whether an exit (not a restart) has been asked for and not prevented since: true from the
  // request on, also while the loop does not run yet (a signal during set-up). Any thread.
  bool exit_asked() const;
  // For a handler that prevents an exit to ask for it again itself once what must stop first has
  // stopped: holding it keeps a restart that ends the loop meanwhile from starting the program
  // again. Let go of it when that exit was cancelled. Any thread.
  void hold_exit();
  void let_go_of_exit();

 private:
  MainLoop loop_;
  ManagedState state_;
  Commands commands_;
  Emitter events_;
  Schemes schemes_;
  mutable std::mutex mutex_;
  RunEventHandler run_event_;
  // Set by the first request that went through, on the main loop.
  bool ending_ = false;
  bool restart_ = false;
  // Exits asked for that the handler has not answered yet, and those it holds.
  int exits_unanswered_ = 0;
  int exits_held_ = 0;
};

}  // namespace korvel::shell
