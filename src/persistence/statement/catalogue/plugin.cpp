#include "persistence/statement/catalogue/plugin.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace plugin {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

Sql list() { return select(t::plugin, std::nullopt); }

Sql find(std::int32_t id) { return select(t::plugin, by_id(t::plugin, id)); }

Sql find_by_name(std::string_view name) { return select(t::plugin, Filter::eq(t::plugin, "name", text(name))); }

Sql upsert(std::string_view name, const std::optional<std::string>& settings) {
  // The plugin row always writes its settings column, NULL included.
  return catalogue_shared::upsert(t::plugin, {field("name", text(name)), field("settings", nullable(settings))}, {"name"},
                           {"settings"}, false);
}

Sql set_settings(std::int32_t id, const std::optional<std::string>& settings) {
  return fixed_update(t::plugin, {{"settings", nullable(settings)}}, by_id(t::plugin, id), false);
}

}  // namespace plugin

}  // namespace korvel::persistence::statement
