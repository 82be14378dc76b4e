#pragma once
// The statements on the `plugin` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace plugin {  // rows: domain::PluginSettings
Sql list();
Sql find(std::int32_t id);
Sql find_by_name(std::string_view name);
Sql upsert(std::string_view name, const std::optional<std::string>& settings);
Sql set_settings(std::int32_t id, const std::optional<std::string>& settings);
}  // namespace plugin

}  // namespace korvel::persistence::statement
