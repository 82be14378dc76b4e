/*
 * Converts stored actions, triggers and routines into the front-end's records, and builds copies
 * of action trees under new uuids. The conversions take their source by value and move its texts
 * out, so a caller that still needs the source has to pass a copy. Action trees are converted by
 * recursion: a converter hands itself to convert_children, which applies it to each child and so
 * reaches every depth. Both fresh_copy methods share one template, because the two tree types have
 * the same content fields.
 */
#include "application/action_service/records/action_records.hpp"

#include <utility>

#include "support/uuid.hpp"

namespace korvel::application::action_service::records {
namespace {

// Converts each list of a children map with `convert`, keeping the roles and the order in each list.
template <typename To, typename From, typename Convert>
std::unordered_map<std::string, std::vector<To>> convert_children(From children, Convert convert) {
  // The role is copied, since a map key is const, while the children are moved. A role with an
  // empty list stays in the result.
  std::unordered_map<std::string, std::vector<To>> result;
  result.reserve(children.size());
  for (auto& [role, list] : children) {
    std::vector<To> converted;
    converted.reserve(list.size());
    for (auto& child : list) converted.push_back(convert(std::move(child)));
    result.emplace(role, std::move(converted));
  }
  return result;
}

// The caller names only To; the element type and the converter are deduced. Elements keep their
// order.
template <typename To, typename From, typename Convert>
std::vector<To> convert_list(std::vector<From> list, Convert convert) {
  std::vector<To> result;
  result.reserve(list.size());
  for (auto& element : list) result.push_back(convert(std::move(element)));
  return result;
}

// The return after the switch is reached only by a value outside the listed enumerators.
const char* trigger_type_text(domain::TriggerType type) {
  switch (type) {
    case domain::TriggerType::Every: return "every";
    case domain::TriggerType::Press: return "press";
    case domain::TriggerType::Release: return "release";
    case domain::TriggerType::Hold: return "hold";
    case domain::TriggerType::Repeat: return "repeat";
    case domain::TriggerType::Event: return "event";
  }
  return "every";
}

// A new action with the source's content: a new uuid, no id, and its children copied the same way.
template <typename Source>
SetActionDto fresh_copy_of(Source source) {
  // The settings text is carried over unchanged, so a uuid written inside it still names what it
  // named before, not anything in the copy.
  return SetActionDto{
      .id = std::nullopt,
      .uuid = support::new_uuid_v4(),
      .type = std::move(source.type),
      .group = std::move(source.group),
      .settings = std::move(source.settings),
      .enabled = source.enabled,
      .children = convert_children<SetActionDto>(std::move(source.children), &fresh_copy_of<Source>),
  };
}

}  // namespace

SetActionDto SetActionDto::fresh_copy(SetActionDto source) { return fresh_copy_of(std::move(source)); }

// The action's kind becomes the record's type. The recursion ends at actions without children, so
// its depth is that of the tree.
ActionDto ActionDto::from_action(domain::Action action) {
  return ActionDto{
      .id = action.id,
      .uuid = std::move(action.uuid),
      .type = std::move(action.kind),
      .group = std::move(action.group),
      .position = action.position,
      .settings = std::move(action.settings),
      .enabled = action.enabled,
      .children = convert_children<ActionDto>(std::move(action.children), &ActionDto::from_action),
  };
}

SetActionDto ActionDto::fresh_copy(ActionDto source) { return fresh_copy_of(std::move(source)); }

TriggerDto TriggerDto::from_trigger(domain::Trigger trigger) {
  return TriggerDto{
      .id = trigger.id,
      .type = trigger_type_text(trigger.kind),
      .actions = convert_list<ActionDto>(std::move(trigger.actions), &ActionDto::from_action),
  };
}

RoutineParamDto RoutineParamDto::from_param(domain::RoutineParam param) {
  return RoutineParamDto{
      .id = param.id,
      .key = std::move(param.key),
      .name = std::move(param.name),
      .type = param.type,
      .position = param.position,
  };
}

// The actions and settings are not moved out and are discarded with the parameter;
// RoutineActionsDto::from_routine is the conversion that keeps them.
RoutineDto RoutineDto::from_routine(domain::Routine routine) {
  return RoutineDto{
      .id = routine.id,
      .uuid = std::move(routine.uuid),
      .name = std::move(routine.name),
      .params = convert_list<RoutineParamDto>(std::move(routine.params), &RoutineParamDto::from_param),
  };
}

RoutineActionsDto RoutineActionsDto::from_routine(domain::Routine routine) {
  return RoutineActionsDto{
      .id = routine.id,
      .uuid = std::move(routine.uuid),
      .name = std::move(routine.name),
      .settings = std::move(routine.settings),
      .actions = convert_list<ActionDto>(std::move(routine.actions), &ActionDto::from_action),
      .params = convert_list<RoutineParamDto>(std::move(routine.params), &RoutineParamDto::from_param),
  };
}

}  // namespace korvel::application::action_service::records
