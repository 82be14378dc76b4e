#pragma once
// The stored records of routines and their parameters, global variables and plugin settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/scalar_value.hpp"
#include "domain/variable.hpp"

namespace korvel::domain {

struct RoutineParam {
  std::int32_t id = 0;
  std::int32_t routine_id = 0;
  std::string key{};
  std::string name{};
  VariableType type = VariableType::String;
  std::int32_t position = 0;

  friend bool operator==(const RoutineParam&, const RoutineParam&) = default;
};

// A parameter as the editor sends it; without an id (or with one that is not the routine's own) it
// is a new parameter.
struct RoutineParamInput {
  std::optional<std::int32_t> id{};
  std::string key{};
  std::string name{};
  VariableType type = VariableType::String;

  friend bool operator==(const RoutineParamInput&, const RoutineParamInput&) = default;
};

struct Routine {
  std::int32_t id = 0;
  std::string uuid{};
  std::int32_t action_list_id = 0;
  std::string name{};
  std::optional<std::string> settings{};
  std::vector<Action> actions{};
  std::vector<RoutineParam> params{};

  friend bool operator==(const Routine&, const Routine&) = default;
};

struct NewVariable {
  std::string uuid{};
  std::string name{};
  VariableType type = VariableType::String;
  bool persistent = false;
  ScalarValue value{std::string()};
};

struct VariableChangeSet {
  std::int32_t id = 0;
  std::string name{};
  bool persistent = false;
  ScalarValue value{std::string()};
};

// A row of the plugin settings table; `name` is the plugin id.
struct PluginSettings {
  std::int32_t id = 0;
  std::string name{};
  std::optional<std::string> settings{};

  friend bool operator==(const PluginSettings&, const PluginSettings&) = default;
};

}  // namespace korvel::domain
