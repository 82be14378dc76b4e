/*
 * Turns a bare JSON string, number or boolean into a variable's value without converting between
 * them: "5" stays text, 5 becomes 5.0.
 */
#include "desktop/frontend/commands/argument_records.hpp"

namespace korvel::support::json {

Read<dc::VariableValueDto> Reader<dc::VariableValueDto>::read(const Value& v) {
  if (v.is_string()) return dc::VariableValueDto(v.string());
  if (v.is_number()) return dc::VariableValueDto(*read_f64(v));
  if (v.is_boolean()) return dc::VariableValueDto(v.boolean());
  return std::unexpected(read_error("data did not match any variant of untagged enum VariableValueDto"));
}

}  // namespace korvel::support::json
