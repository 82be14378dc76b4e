#include "domain/scalar_value.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace korvel::domain {
namespace {
constexpr std::array<std::string_view, 3> variable_type_names{"string", "number", "boolean"};
}

std::string_view as_str(VariableType type) {
  return variable_type_names[static_cast<std::size_t>(type)];
}

Result<VariableType> variable_type_from_str(std::string_view text) {
  for (std::size_t i = 0; i < variable_type_names.size(); ++i) {
    if (variable_type_names[i] == text) return static_cast<VariableType>(i);
  }
  return std::unexpected(
      DomainError::invalid_variable_value(fmt::format("unknown variable type '{}'", text)));
}

Result<void> ScalarValue::expect_type(VariableType type) const {
  if (kind() != type) {
    return std::unexpected(DomainError::invalid_variable_value(
        fmt::format("expected {} value, got {} value", as_str(type), kind_name())));
  }
  if (const double* n = as_number(); n && !std::isfinite(*n)) {
    return std::unexpected(DomainError::invalid_variable_value("number value must be finite"));
  }
  return {};
}

}  // namespace korvel::domain
