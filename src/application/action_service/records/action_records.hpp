#pragma once
// The action trees, triggers and routines as the desktop front-end reads them, and the fresh copies
// stored when something is created, copied or duplicated. Every conversion uses its source up and
// cannot fail.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/action.hpp"
#include "domain/entities/deck.hpp"
#include "domain/entities/routines.hpp"
#include "domain/scalar_value.hpp"

namespace korvel::application::action_service::records {

// An action tree to be stored. With an `id` it names a stored action; a fresh copy carries none.
struct SetActionDto {
  std::optional<std::int32_t> id{};
  std::string uuid{};
  std::string type{};
  std::string group{};
  std::optional<std::string> settings{};
  bool enabled = true;
  std::unordered_map<std::string, std::vector<SetActionDto>> children{};

  // The same tree as new actions: a new uuid on every action at every depth, no ids.
  static SetActionDto fresh_copy(SetActionDto source);
  friend bool operator==(const SetActionDto&, const SetActionDto&) = default;
};

struct ActionDto {
  std::int32_t id = 0;
  std::string uuid{};
  std::string type{};
  std::string group{};
  std::int32_t position = 0;
  std::optional<std::string> settings{};
  bool enabled = true;
  std::unordered_map<std::string, std::vector<ActionDto>> children{};

  static ActionDto from_action(domain::Action action);
  // The tree to store again as new actions: a new uuid on every action at every depth; ids and
  // positions are dropped (the position follows from the place in the list when it is written).
  static SetActionDto fresh_copy(ActionDto source);
  friend bool operator==(const ActionDto&, const ActionDto&) = default;
};

struct TriggerDto {
  std::int32_t id = 0;
  // "every", "press", "release", "hold", "repeat" or "event".
  std::string type{};
  std::vector<ActionDto> actions{};

  static TriggerDto from_trigger(domain::Trigger trigger);
  friend bool operator==(const TriggerDto&, const TriggerDto&) = default;
};

struct RoutineParamDto {
  std::int32_t id = 0;
  std::string key{};
  std::string name{};
  domain::VariableType type = domain::VariableType::String;
  std::int32_t position = 0;

  static RoutineParamDto from_param(domain::RoutineParam param);
  friend bool operator==(const RoutineParamDto&, const RoutineParamDto&) = default;
};

// A routine as listed: without its actions and settings.
struct RoutineDto {
  std::int32_t id = 0;
  std::string uuid{};
  std::string name{};
  std::vector<RoutineParamDto> params{};

  static RoutineDto from_routine(domain::Routine routine);
  friend bool operator==(const RoutineDto&, const RoutineDto&) = default;
};

struct RoutineActionsDto {
  std::int32_t id = 0;
  std::string uuid{};
  std::string name{};
  std::optional<std::string> settings{};
  std::vector<ActionDto> actions{};
  std::vector<RoutineParamDto> params{};

  static RoutineActionsDto from_routine(domain::Routine routine);
  friend bool operator==(const RoutineActionsDto&, const RoutineActionsDto&) = default;
};

}  // namespace korvel::application::action_service::records
