#pragma once
// The global variables: the name rule, the in-memory value map that holds each variable's current
// value, how a run writes a value (checked against the type, stored when the variable is persistent,
// kept in the map, announced) and how the current value is read back: the map's entry when there is
// one, else the stored value.
//
// The value map's lock guards one map operation only and is never held across a database call or an
// announcement. Callers hold the service's own asynchronous mutex for a whole operation;
// `VariableAccess` is the view that takes it for the value-source resolver and for action runs.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/run_ports.hpp"
#include "application/notifier.hpp"
#include "application/services/variable_resolver.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/ports/variable_writes.hpp"
#include "domain/result.hpp"
#include "domain/scalar_value.hpp"
#include "domain/variable.hpp"
#include "support/async/mutex.hpp"

namespace korvel::application::services {

struct VariableDto {
  std::string uuid{};
  std::string name{};
  domain::VariableType type = domain::VariableType::String;
  bool persistent = false;
  domain::ScalarValue value{std::string()};

  friend bool operator==(const VariableDto&, const VariableDto&) = default;
};

VariableDto to_variable_dto(domain::Variable variable);

class VariableService {
 public:
  VariableService(std::shared_ptr<const domain::VariableRepository> variables,
                  std::shared_ptr<domain::ReadConnections> reads, std::shared_ptr<domain::VariableWrites> writes,
                  Notifier notifier);
  VariableService(const VariableService&) = delete;
  VariableService& operator=(const VariableService&) = delete;

  // The name trimmed of white space; empty is VariableNameRequired, more than 80 characters or a
  // control character InvalidVariableName.
  static domain::Result<std::string> validate_variable_name(std::string_view name);

  // Puts the value into the map, replacing any earlier one.
  domain::Result<void> store_value(std::string uuid, domain::ScalarValue value);
  // A copy of the map's value, if it has one.
  domain::Result<std::optional<domain::ScalarValue>> cached_value(std::string_view uuid) const;

  // Removes the map's entry, if there is one.
  domain::Result<void> forget_value(std::string_view uuid);

  // Every global variable, read on a pooled connection, with its current value, sorted by name
  // ignoring case (full lower-case forms, then the names themselves).
  boost::asio::awaitable<domain::Result<std::vector<VariableDto>>> get_variables() const;
  // A new variable under the cleaned name with its type's empty value ("", 0 or false); the value is
  // kept in the map and announced to the front-end.
  boost::asio::awaitable<domain::Result<VariableDto>> create_variable(std::string name, domain::VariableType type,
                                                                      bool persistent);
  // Renames the variable, sets its flag and stores the value (checked against its type), which also
  // becomes its current value; announced to the front-end.
  boost::asio::awaitable<domain::Result<VariableDto>> update_variable(std::string uuid, std::string name,
                                                                      bool persistent, domain::ScalarValue value);
  // The stored variable, read on a pooled connection.
  boost::asio::awaitable<domain::Result<std::optional<domain::Variable>>> find_variable(std::string uuid) const;
  // The current value; none when no variable has that uuid.
  boost::asio::awaitable<domain::Result<std::optional<domain::ScalarValue>>> load_variable(std::string uuid) const;
  // Writes the value (stored only for a persistent variable), keeps it in the map and announces it;
  // gives the variable with the new value.
  boost::asio::awaitable<domain::Result<VariableDto>> set_and_broadcast(std::string uuid, domain::ScalarValue value);
  // Deletes the row, then the map's entry, then announces the deletion.
  boost::asio::awaitable<domain::Result<void>> delete_variable(std::string uuid);

 private:
  std::shared_ptr<const domain::VariableRepository> variables_;
  std::shared_ptr<domain::ReadConnections> reads_;
  std::shared_ptr<domain::VariableWrites> writes_;
  Notifier notifier_;

  mutable std::shared_mutex values_mutex_;
  std::unordered_map<std::string, domain::ScalarValue> values_;
};

// The variable service together with the asynchronous mutex that guards it, as the value-source
// resolver and action runs reach it: every call holds that mutex for its whole length.
class VariableAccess final : public VariableReader, public action_service::RunVariables {
 public:
  VariableAccess(std::shared_ptr<VariableService> service, std::shared_ptr<support::async::AsyncMutex> mutex);

  boost::asio::awaitable<support::async::AsyncMutex::Guard> lock() override;
  boost::asio::awaitable<domain::Result<std::optional<domain::Variable>>> find_by_uuid(std::string uuid) override;
  domain::Result<std::optional<domain::ScalarValue>> in_memory_value(std::string_view uuid) const override;

  boost::asio::awaitable<domain::Result<void>> set_value(std::string uuid, domain::ScalarValue value) override;
  boost::asio::awaitable<domain::Result<void>> set_value_with(std::string uuid,
                                                              action_service::VariableDecision decide) override;

 private:
  std::shared_ptr<VariableService> service_;
  std::shared_ptr<support::async::AsyncMutex> mutex_;
};

}  // namespace korvel::application::services
