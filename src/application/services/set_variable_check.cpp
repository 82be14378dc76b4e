/*
 * Compares the literal values of set-variable actions with the types of their variables, in two
 * steps: set_variable_check packs the literals into a callback, and the callback looks up each
 * variable when it is run with a connection.
 */
#include "application/services/set_variable_check.hpp"

#include <utility>

#include <fmt/format.h>

#include "application/action_service/interpreter/values.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

std::optional<std::string> wrong_variable_type(const domain::Variable& variable, const domain::ScalarValue& value) {
  // The kinds must be equal; nothing is converted, so the text "12" is refused for a variable of
  // any type but text.
  if (value.kind() == variable.type) return std::nullopt;
  const std::string* text = value.as_string();
  // Text is quoted in the message, which tells the text "12" from the number 12.
  const std::string shown =
      text != nullptr ? fmt::format("\"{}\"", *text) : action_service::interpreter::scalar_to_text(value);
  return fmt::format("the variable \"{}\" takes a {} value, not the {} value {}", variable.name,
                     domain::as_str(variable.type), value.kind_name(), shown);
}

domain::SaveCheck set_variable_check(std::shared_ptr<const domain::VariableRepository> variables,
                                     std::vector<SetVariableLiteral> literals) {
  if (literals.empty()) return {};
  // The callback owns the literals and shares the repository, since it runs after this function
  // has returned.
  return [variables = std::move(variables), literals = std::move(literals)](domain::DbConnection& db) -> domain::Result<void> {
    for (const SetVariableLiteral& literal : literals) {
      KORVEL_TRY(found, variables->find_by_uuid(db, literal.variable_uuid));
      if (!*found) continue;
      if (auto reason = wrong_variable_type(**found, literal.value)) {
        return std::unexpected(domain::DomainError::invalid_variable_value(std::move(*reason)));
      }
    }
    return {};
  };
}

}  // namespace korvel::application::services
