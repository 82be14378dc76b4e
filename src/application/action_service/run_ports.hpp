#pragma once
// What an action run reaches outside the interpreter, one narrow interface per neighbour: the item
// state transactions, the device a run navigates, client navigation by uuid, the global variables,
// the value-source resolvers, the plugins' declarations and the timer. The services that implement
// them live elsewhere; tests use fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/entities/deck.hpp"
#include "domain/result.hpp"
#include "domain/scalar_value.hpp"
#include "domain/state.hpp"
#include "domain/step.hpp"

namespace korvel::application::action_service {

// Picks, from the item as read (null when it does not exist) and its states in ascending id order,
// the state to make current; none leaves the item as it is.
using StateChooser =
    std::function<std::optional<domain::State>(const domain::Item* item, const std::vector<domain::State>& states)>;

// The item state transitions, each one write transaction on the writer connection.
class StateTransitions {
 public:
  virtual ~StateTransitions() = default;
  // Reads the item and its states, lets `choose` pick, writes the snapshot of the chosen state into
  // the item and commits; gives the item as stored after the write, or none when nothing was chosen.
  // Runs to its commit before returning (SQLite work is short and runs inline).
  virtual domain::Result<std::optional<domain::Item>> transition(std::int32_t item_id,
                                                                 const StateChooser& choose) = 0;
};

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

// Resolves the sources of one group. Reports its own failures and answers nothing then.
class ValueResolver {
 public:
  virtual ~ValueResolver() = default;
  virtual boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(std::optional<std::int32_t> item_id,
                                                                             const domain::SourceRef& source) = 0;
};

// The value-source resolver registry.
class ValueResolution {
 public:
  virtual ~ValueResolution() = default;
  // The resolver registered under exactly that group, else the fallback resolver, else null.
  virtual std::shared_ptr<ValueResolver> get(std::string_view group) const = 0;
};

// A declared value: its key and its type text ("string", "number", "boolean", or anything the
// manifest wrote).
struct RunDeclaration {
  std::string key{};
  std::string type{};
};

struct RunCatalogAction {
  std::string type{};
  std::vector<RunDeclaration> produces{};
};

struct RunCatalogEvent {
  std::string type{};
  std::vector<RunDeclaration> fields{};
};

struct RunCatalogPlugin {
  std::string id{};
  std::vector<RunCatalogAction> actions{};
  std::vector<RunCatalogEvent> events{};
};

// The installed plugins' declarations as runs read them, in catalog order.
class RunCatalog {
 public:
  virtual ~RunCatalog() = default;
  virtual domain::Result<std::shared_ptr<const std::vector<RunCatalogPlugin>>> plugins() const = 0;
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
