#pragma once
// Walks over action trees shared by the item, event and routine services: the editor's tree in the
// form the store takes, the kinds of the actions an edit adds (for the usage report), the routines
// that call-routine actions name (for the call-cycle check), and the values that set-variable
// actions write as they stand (for the check of their type).
//
// Every walk goes depth first in list order, an action before the actions of its child lists; the
// order of child lists among themselves is not defined.

#include <string>
#include <vector>

#include "application/action_service/records/action_records.hpp"
#include "domain/action.hpp"
#include "domain/scalar_value.hpp"

namespace korvel::application::services {

std::vector<domain::EditedAction> to_edited_actions(std::vector<action_service::records::SetActionDto> actions);

// A submitted tree stored as a new one: every action, at every depth, gets a new uuid and no id, so
// ids and uuids of actions stored elsewhere (a tree copied from another event or routine) are never
// overwritten or repeated.
std::vector<domain::EditedAction> to_new_edited_actions(std::vector<action_service::records::SetActionDto> actions);

// "<group>.<type>" of every action that carries no id (a new one), nested ones included.
std::vector<std::string> collect_added_action_types(const std::vector<action_service::records::SetActionDto>& actions);

// The routine uuids that the call-routine actions of the tree name, disabled actions included.
// Settings that are absent, do not read or name an empty uuid are skipped.
std::vector<std::string> collect_called_routines(const std::vector<domain::EditedAction>& actions);
std::vector<std::string> collect_stored_called_routines(const std::vector<domain::Action>& actions);

struct SetVariableLiteral {
  std::string variable_uuid;
  domain::ScalarValue value;
};

// The literal values that the set-variable actions of the tree write, disabled actions included,
// with the variable each names. Settings that are absent or do not read, an empty uuid and a value
// read from a source are skipped.
std::vector<SetVariableLiteral> collect_set_variable_literals(const std::vector<domain::EditedAction>& actions);

}  // namespace korvel::application::services
