#pragma once
// The statements on the `event_source` table (conventions: persistence/statement/catalogue.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"

namespace korvel::persistence::statement {

namespace event_source {  // rows: domain::EventSource
Sql list_by_events(Ids event_ids);
// The sources of the events bound to items of the profile's boards, ascending id.
Sql list_by_profile(std::int32_t profile_id);
Sql list_by_event(std::int32_t event_id);
// The event ids of the matching sources, one per source row (rows: IdRow).
Sql event_ids_by_source(std::string_view group, std::string_view type);
Sql insert(std::int32_t event_id, std::string_view group, std::string_view type,
           const std::optional<std::string>& settings);
Sql update(std::int32_t id, std::string_view group, std::string_view type, const std::optional<std::string>& settings);
Sql delete_source(std::int32_t id);
Sql delete_by_event(std::int32_t event_id);
}  // namespace event_source

}  // namespace korvel::persistence::statement
