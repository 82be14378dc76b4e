#pragma once
// Routines: named, reusable action lists with typed parameters, called by the call-routine action.
// The service applies the name rules, records the usage events of edits once they have committed,
// starts test runs, and owns the call-cycle check that the save of a routine's actions runs inside
// its transaction. A save whose set-variable actions write a value their variable cannot hold is
// refused before anything is written, as an item's is.
//
// Callers hold the service's own asynchronous mutex for a whole operation; a test run takes the
// action service's mutex inside it, after the routine's transaction has ended.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/action_service/action_service.hpp"
#include "application/action_service/records/action_records.hpp"
#include "application/action_service/run_ports.hpp"
#include "domain/action.hpp"
#include "domain/ports/repositories/action_repository.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/ports/routine_writes.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/result.hpp"
#include "domain/variable.hpp"
#include "support/async/locked.hpp"

namespace korvel::application::services {

struct SetRoutineParamDto {
  std::optional<std::int32_t> id{};
  std::string key{};
  std::string name{};
  domain::VariableType type = domain::VariableType::String;
};

struct SetRoutineActionsDto {
  std::int32_t id = 0;
  std::optional<std::string> settings{};
  std::vector<action_service::records::SetActionDto> actions{};
  std::vector<SetRoutineParamDto> params{};
};

class RoutineService {
 public:
  RoutineService(std::shared_ptr<domain::RoutineWrites> writes,
                 std::shared_ptr<const domain::RoutineRepository> routines,
                 std::shared_ptr<const domain::ActionTreeLoader> trees,
                 support::async::Locked<action_service::ActionService> action_service,
                 std::shared_ptr<domain::UsagePort> usage,
                 std::shared_ptr<const domain::VariableRepository> variables);

  static domain::Result<std::string> validate_routine_name(std::string_view name);
  static domain::Result<std::string> validate_param_key(std::string_view key);
  static domain::Result<std::string> validate_param_name(std::string_view name);

  domain::Result<std::vector<action_service::records::RoutineDto>> get_routines();
  // InvalidVariableValue when a set-variable action writes a value of another type than its variable's.
  boost::asio::awaitable<domain::Result<action_service::records::RoutineDto>> create_routine(
      std::string name, std::vector<action_service::records::SetActionDto> actions);
  domain::Result<action_service::records::RoutineDto> rename_routine(std::int32_t id, std::string_view name);
  domain::Result<action_service::records::RoutineActionsDto> get_routine_actions(std::int32_t id);
  // Refused with RoutineCallCycle when the new actions would let the routine reach itself, and as
  // create_routine for a set-variable value of the wrong type.
  boost::asio::awaitable<domain::Result<action_service::records::RoutineActionsDto>> set_routine_actions(
      SetRoutineActionsDto routine);
  domain::Result<action_service::records::RoutineDto> duplicate_routine(std::int32_t id);
  domain::Result<void> delete_routine(std::int32_t id);

  // Starts a run of the routine's action list with no item and returns once it is started.
  boost::asio::awaitable<domain::Result<void>> test_routine(std::int32_t id,
                                                           std::shared_ptr<action_service::Navigator> navigator);

  // Fails with RoutineCallCycle when the routine with `uuid` and stored `name`, given `actions`, would
  // call itself through the routines as stored on `db`: the path names the routines from it back to
  // it, joined by " → ". A cycle that does not pass through this routine is not its concern, and
  // calls of routines that do not exist are ignored. Each routine is looked at once, however many
  // branches reach it.
  domain::Result<void> check_call_cycle(domain::DbConnection& db, std::string_view uuid, std::string_view name,
                                        const std::vector<domain::EditedAction>& actions) const;

 private:
  std::shared_ptr<domain::RoutineWrites> writes_;
  std::shared_ptr<const domain::RoutineRepository> routines_;
  std::shared_ptr<const domain::ActionTreeLoader> trees_;
  support::async::Locked<action_service::ActionService> action_service_;
  std::shared_ptr<domain::UsagePort> usage_;
  std::shared_ptr<const domain::VariableRepository> variables_;
};

}  // namespace korvel::application::services
