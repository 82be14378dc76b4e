#pragma once
// Event groups, which switch their events on and off together. A group's name is required and
// stored trimmed; names need not be unique. Callers hold the service's own asynchronous mutex for a
// whole operation; each write is one transaction on the writer connection.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/events.hpp"
#include "domain/ports/event_writes.hpp"
#include "domain/result.hpp"

namespace korvel::application::services {

struct EventGroupDto {
  std::int32_t id = 0;
  std::string name{};
  bool enabled = true;

  static EventGroupDto from_group(domain::EventGroup group);
  friend bool operator==(const EventGroupDto&, const EventGroupDto&) = default;
};

class EventGroupService {
 public:
  explicit EventGroupService(std::shared_ptr<domain::EventGroupWrites> writes);

  // The name trimmed of white space; nothing left is InvalidItemState "Group name is required".
  static domain::Result<std::string> validate_group_name(std::string_view name);

  domain::Result<std::vector<EventGroupDto>> get_event_groups();
  domain::Result<EventGroupDto> create_event_group(std::string_view name);
  domain::Result<EventGroupDto> rename_event_group(std::int32_t id, std::string_view name);
  domain::Result<EventGroupDto> set_event_group_enabled(std::int32_t id, bool enabled);
  domain::Result<void> delete_event_group(std::int32_t id);

 private:
  std::shared_ptr<domain::EventGroupWrites> writes_;
};

}  // namespace korvel::application::services
