#pragma once
// What an action run reaches outside the interpreter through narrow interfaces of its own: the device
// a run navigates, client navigation by uuid, the global variables and the timer. The services that
// implement them live elsewhere; tests use fakes. The item state transitions, the value-source
// resolvers and the plugins' declarations are reached through their own ports.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"
#include "domain/scalar_value.hpp"

namespace korvel::application::action_service {

// The device a run acts for when a navigation step names no client: the pressing device, or the
// desktop's current selection.
class Navigator {
 public:
  virtual ~Navigator() = default;
  virtual boost::asio::awaitable<domain::Result<void>> open_board(std::int32_t board_id) = 0;
  virtual boost::asio::awaitable<domain::Result<void>> switch_profile(std::int32_t profile_id) = 0;
  virtual boost::asio::awaitable<domain::Result<void>> go_back() = 0;
};

enum class NavigationKind : std::uint32_t { OpenBoard = 0, OpenBoardInProfile = 1, GoBack = 2, SwitchProfile = 3 };

// Navigation of a client named by uuid, under the client service's lock.
class RunClients {
 public:
  virtual ~RunClients() = default;
  // `id` is the board id, the profile id, or ignored for GoBack. With `announce` the client is sent
  // its new current state.
  virtual boost::asio::awaitable<domain::Result<void>> navigate(std::string client_uuid, NavigationKind kind,
                                                                std::int32_t id, bool announce) = 0;
};

// Decides from a variable's current value (none: no such variable) the value to write, if any.
using VariableDecision = std::function<std::optional<domain::ScalarValue>(const std::optional<domain::ScalarValue>&)>;

// The global variables, written through the variable service under its lock.
class RunVariables {
 public:
  virtual ~RunVariables() = default;
  // Stores, keeps and broadcasts the value; a deleted variable is VariableNotFound, a value of the
  // wrong type InvalidVariableValue.
  virtual boost::asio::awaitable<domain::Result<void>> set_value(std::string uuid, domain::ScalarValue value) = 0;
  // Under one hold of the service's lock, from reading the current value to the end of the
  // broadcast: reads it, asks `decide`, and stores and broadcasts what it gives.
  virtual boost::asio::awaitable<domain::Result<void>> set_value_with(std::string uuid,
                                                                      VariableDecision decide) = 0;
};

// What a user knows the parts of a failed step by, where they are known.
struct StepPlace {
  // The title the item shows; none when it shows none.
  std::optional<std::string> item_title{};
  // Where the item stands, counted from 1 (row, column).
  std::optional<std::pair<std::int32_t, std::int32_t>> item_cell{};
  // The board's name, or "Board N" by its place among its profile's boards.
  std::optional<std::string> board{};
  // The name of the global variable the step sets.
  std::optional<std::string> variable{};
};

// Looks up the names of a failed step's item, its board and the variable it sets. Nothing found, or
// a failed read, gives those parts empty: the failure is still told, by its ids.
class RunNames {
 public:
  virtual ~RunNames() = default;
  virtual boost::asio::awaitable<StepPlace> place_of(std::optional<std::int32_t> item_id,
                                                     std::optional<std::string> variable_uuid) = 0;
};

// Waits that block no thread.
class RunTimer {
 public:
  virtual ~RunTimer() = default;
  virtual boost::asio::awaitable<void> wait(std::chrono::nanoseconds duration) = 0;
};

// The runtime's steady timer; a wait past the clock's range waits until its end.
class SteadyRunTimer final : public RunTimer {
 public:
  boost::asio::awaitable<void> wait(std::chrono::nanoseconds duration) override;
};

}  // namespace korvel::application::action_service
