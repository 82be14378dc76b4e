#include "application/services/set_variable_check.hpp"

#include <utility>

#include <fmt/format.h>

#include "application/action_service/interpreter/values.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

std::optional<std::string> wrong_variable_type(const domain::Variable& variable, const domain::ScalarValue& value) {
  if (value.kind() == variable.type) return std::nullopt;
  const std::string* text = value.as_string();
  const std::string shown =
      text != nullptr ? fmt::format("\"{}\"", *text) : action_service::interpreter::scalar_to_text(value);
  return fmt::format("the variable \"{}\" takes a {} value, not the {} value {}", variable.name,
                     domain::as_str(variable.type), value.kind_name(), shown);
}

boost::asio::awaitable<domain::Result<void>> check_set_variable_literals(
    domain::ReadConnections& reads, std::shared_ptr<const domain::VariableRepository> variables,
    std::vector<SetVariableLiteral> literals) {
  if (literals.empty()) co_return domain::Result<void>{};
  auto read = [variables = std::move(variables),
               literals = std::move(literals)](domain::DbConnection& db) -> domain::Result<std::optional<std::string>> {
    for (const SetVariableLiteral& literal : literals) {
      KORVEL_TRY(found, variables->find_by_uuid(db, literal.variable_uuid));
      if (!*found) continue;
      if (auto reason = wrong_variable_type(**found, literal.value)) return reason;
    }
    return std::optional<std::string>();
  };
  KORVEL_CO_TRY(refused, co_await domain::read_with<std::optional<std::string>>(reads, std::move(read)));
  if (*refused) co_return std::unexpected(domain::DomainError::invalid_variable_value(std::move(**refused)));
  co_return domain::Result<void>{};
}

}  // namespace korvel::application::services
