#pragma once
// The check that an edit makes of the values its set-variable actions write as they stand: a value
// that the named variable cannot hold is refused when the list is saved, rather than failing at
// every press. A variable that does not exist is no reason to refuse (it may be created later, or
// come with the routines an import lacks); values read from a source are fitted when they run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/services/action_edits.hpp"
#include "domain/ports/save_check.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/result.hpp"
#include "domain/variable.hpp"

namespace korvel::application::services {

// Why `value` cannot be written to `variable`, naming the variable: none when it can.
std::optional<std::string> wrong_variable_type(const domain::Variable& variable, const domain::ScalarValue& value);

// The save check that fails with InvalidVariableValue for the first literal whose variable holds
// another type, reading the variables on the save's own connection; empty when there is no literal.
domain::SaveCheck set_variable_check(std::shared_ptr<const domain::VariableRepository> variables,
                                     std::vector<SetVariableLiteral> literals);

}  // namespace korvel::application::services
