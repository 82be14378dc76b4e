#pragma once
// The transactions of event groups, queues and events not bound to an item, each run as one
// transaction on the writer connection and to its commit before returning (SQLite work is short and
// runs inline). Every failure rolls the whole transaction back. Names arrive already checked and
// cleaned by the services.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/entities/events.hpp"
#include "domain/ports/save_check.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class EventGroupWrites {
 public:
  virtual ~EventGroupWrites() = default;

  virtual Result<std::vector<EventGroup>> get_event_groups() = 0;
  // Enabled.
  virtual Result<EventGroup> create_event_group(std::string name) = 0;
  // EventGroupNotFound for an unknown id; the enabled flag stays.
  virtual Result<EventGroup> rename_event_group(std::int32_t id, std::string name) = 0;
  virtual Result<EventGroup> set_event_group_enabled(std::int32_t id, bool enabled) = 0;
  // Its events stay, without a group.
  virtual Result<void> delete_event_group(std::int32_t id) = 0;
};

class QueueWrites {
 public:
  virtual ~QueueWrites() = default;

  // By name ignoring case (full Unicode lower-casing), each with the number of events using it.
  virtual Result<std::vector<QueueWithCount>> get_queues() = 0;
  // A name equal to another queue's ignoring case is QueueNameConflict.
  virtual Result<Queue> create_queue(std::string name) = 0;
  virtual Result<Queue> rename_queue(std::int32_t id, std::string name) = 0;
  // QueueInUse while events use it.
  virtual Result<void> delete_queue(std::int32_t id) = 0;
};

class EventWrites {
 public:
  virtual ~EventWrites() = default;

  // In ascending id, each with its sources.
  virtual Result<std::vector<Event>> get_events() = 0;
  // EventGroupNotFound or QueueNotFound for an id that does not exist; then `check`.
  virtual Result<Event> create_event(std::string name, std::optional<std::int32_t> group_id,
                                     std::optional<std::int32_t> queue_id, std::vector<EditedAction> actions,
                                     const SaveCheck& check) = 0;
  // With its sources and action tree.
  virtual Result<Event> get_event_actions(std::int32_t id) = 0;
  // Item-bound events too.
  virtual Result<Event> set_event_enabled(std::int32_t id, bool enabled) = 0;
  virtual Result<Event> set_event(std::int32_t id, std::string name, std::optional<std::int32_t> group_id,
                                  std::optional<std::int32_t> queue_id) = 0;
  // Replaces settings, sources and actions; a source named by id must be one of this event's own,
  // named once; then `check`. Gives the event with its saved sources and tree.
  virtual Result<Event> set_event_actions(std::int32_t id, std::optional<std::string> settings,
                                          std::vector<EventSourceInput> sources, std::vector<EditedAction> actions,
                                          const SaveCheck& check) = 0;
  virtual Result<Event> duplicate_event(std::int32_t id) = 0;
  // The event's action list id.
  virtual Result<std::int32_t> test_event(std::int32_t id) = 0;
  virtual Result<void> delete_event(std::int32_t id) = 0;
};

}  // namespace korvel::domain
