#pragma once
// The statements on the `variable` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <string_view>

#include "domain/scalar_value.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace variable {  // rows: VariableRow
Sql find_by_uuid(std::string_view uuid);
Sql list();
// `value` is the value's stored JSON text.
Sql insert(std::string_view uuid, std::string_view name, domain::VariableType type, bool persistent,
           std::string_view value);
Sql update(std::int32_t id, std::string_view name, bool persistent, std::string_view value);
Sql delete_by_uuid(std::string_view uuid);
}  // namespace variable

}  // namespace korvel::persistence::statement
