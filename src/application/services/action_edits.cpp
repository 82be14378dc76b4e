/*
 * Converts submitted action trees and collects facts from them by recursion. Each collecting
 * function creates one vector and passes it by reference to a recursive helper that appends to it,
 * so results from every depth land in a single list with duplicates kept. The conversions take
 * their tree by value and move its strings and settings out instead of copying them.
 */
#include "application/services/action_edits.hpp"

#include <utility>

#include "application/action_service/compiler/settings.hpp"
#include "application/action_service/records/call_routine_target.hpp"

namespace korvel::application::services {

using action_service::records::SetActionDto;

namespace {

void add_types(const std::vector<SetActionDto>& actions, std::vector<std::string>& out) {
  for (const auto& action : actions) {
    // A new "open-board" in group "system" adds "system.open-board". The children are walked even
    // under an action that has an id, since a new action can sit below a stored one.
    if (!action.id) out.push_back(action.group + "." + action.type);
    for (const auto& [role, children] : action.children) add_types(children, out);
  }
}

// EditedAction and Action share the members read here.
template <class A>
void add_called(const std::vector<A>& actions, std::vector<std::string>& out) {
  for (const auto& action : actions) {
    if (action.group == "system" && action.kind == "call-routine" && action.settings) {
      // The parsed target is a local value, so its uuid can be moved out although the actions are
      // const.
      auto target = action_service::records::CallRoutineTarget::parse(*action.settings);
      if (target && !target->routine_uuid.empty()) out.push_back(std::move(target->routine_uuid));
    }
    for (const auto& [role, children] : action.children) add_called(children, out);
  }
}

void add_literals(const std::vector<domain::EditedAction>& actions, std::vector<SetVariableLiteral>& out) {
  for (const auto& action : actions) {
    if (action.group == "system" && action.kind == "set-variable" && action.settings) {
      auto settings = action_service::compiler::SetVariableSettings::deserialize(*action.settings);
      if (settings && !settings->variable_uuid.empty()) {
        // No literal comes back for a value that is read from a source, so such an action adds
        // nothing.
        if (auto literal = action_service::compiler::set_variable_literal(settings->value)) {
          out.push_back(SetVariableLiteral{std::move(settings->variable_uuid), std::move(*literal)});
        }
      }
    }
    for (const auto& [role, children] : action.children) add_literals(children, out);
  }
}

}  // namespace

std::vector<domain::EditedAction> to_edited_actions(std::vector<SetActionDto> actions) {
  std::vector<domain::EditedAction> out;
  out.reserve(actions.size());
  for (auto& action : actions) {
    domain::EditedAction edited;
    edited.id = action.id;
    edited.uuid = std::move(action.uuid);
    edited.kind = std::move(action.type);
    edited.group = std::move(action.group);
    edited.settings = std::move(action.settings);
    edited.enabled = action.enabled;
    for (auto& [role, children] : action.children) {
      // The role is copied as the key, while the child list is moved into the recursive call and
      // converted the same way.
      edited.children.emplace(role, to_edited_actions(std::move(children)));
    }
    out.push_back(std::move(edited));
  }
  return out;
}

std::vector<domain::EditedAction> to_new_edited_actions(std::vector<SetActionDto> actions) {
  // Must run before the conversion, which carries ids and uuids over as they stand. The loop
  // visits only the top level, so nested actions rely on fresh_copy for their new identities.
  for (auto& action : actions) action = SetActionDto::fresh_copy(std::move(action));
  return to_edited_actions(std::move(actions));
}

std::vector<std::string> collect_added_action_types(const std::vector<SetActionDto>& actions) {
  std::vector<std::string> out;
  add_types(actions, out);
  return out;
}

std::vector<std::string> collect_called_routines(const std::vector<domain::EditedAction>& actions) {
  std::vector<std::string> out;
  add_called(actions, out);
  return out;
}

std::vector<std::string> collect_stored_called_routines(const std::vector<domain::Action>& actions) {
  std::vector<std::string> out;
  add_called(actions, out);
  return out;
}

std::vector<SetVariableLiteral> collect_set_variable_literals(const std::vector<domain::EditedAction>& actions) {
  std::vector<SetVariableLiteral> out;
  add_literals(actions, out);
  return out;
}

}  // namespace korvel::application::services
