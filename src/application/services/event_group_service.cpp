/*
 * Checks and cleans group names, passes reads and writes to the event group port, and turns the
 * groups that come back into DTOs. Creating and renaming share one name check, which runs before
 * the port is called, so a refused name reaches no write. Errors from the port are handed on as
 * results.
 */
#include "application/services/event_group_service.hpp"

#include <utility>

#include "application/services/mapping.hpp"
#include "support/text/unicode.hpp"

namespace korvel::application::services {

using domain::DomainError;
using domain::Result;

EventGroupDto EventGroupDto::from_group(domain::EventGroup group) {
  return EventGroupDto{group.id, std::move(group.name), group.enabled};
}

EventGroupService::EventGroupService(std::shared_ptr<domain::EventGroupWrites> writes) : writes_(std::move(writes)) {}

// The trimmed view points into the caller's text, so an owning string is returned. "  Lights "
// gives "Lights", while "   " trims to nothing and is refused.
Result<std::string> EventGroupService::validate_group_name(std::string_view name) {
  const std::string_view trimmed = support::text::trim(name);
  if (trimmed.empty()) return std::unexpected(DomainError::invalid_item_state("Group name is required"));
  return std::string(trimmed);
}

Result<std::vector<EventGroupDto>> EventGroupService::get_event_groups() {
  return map_each(writes_->get_event_groups(), &EventGroupDto::from_group);
}

Result<EventGroupDto> EventGroupService::create_event_group(std::string_view name) {
  auto cleaned = validate_group_name(name);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  // The cleaned name is what gets stored, not the text the caller gave.
  return map_result(writes_->create_event_group(std::move(*cleaned)), &EventGroupDto::from_group);
}

Result<EventGroupDto> EventGroupService::rename_event_group(std::int32_t id, std::string_view name) {
  auto cleaned = validate_group_name(name);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  return map_result(writes_->rename_event_group(id, std::move(*cleaned)), &EventGroupDto::from_group);
}

Result<EventGroupDto> EventGroupService::set_event_group_enabled(std::int32_t id, bool enabled) {
  return map_result(writes_->set_event_group_enabled(id, enabled), &EventGroupDto::from_group);
}

// There is no group left to map, so the port's result is returned as it is.
Result<void> EventGroupService::delete_event_group(std::int32_t id) { return writes_->delete_event_group(id); }

}  // namespace korvel::application::services
