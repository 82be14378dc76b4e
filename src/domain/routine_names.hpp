#pragma once
// The rules for the names users type for routines and their parameters. Each gives the text trimmed
// of white space at both ends (what is stored), or why it is refused. Lengths count characters.

#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvel::domain {

// Empty is RoutineNameRequired; more than 80 characters or a control character InvalidRoutineName.
Result<std::string> validate_routine_name(std::string_view name);
// The key is what references address ("params.<routine uuid>.<key>"), so besides being present and at
// most 60 characters it may hold no full stop, white space or control character.
Result<std::string> validate_param_key(std::string_view key);
// Present and free of control characters; no length limit.
Result<std::string> validate_param_name(std::string_view name);

}  // namespace korvel::domain
