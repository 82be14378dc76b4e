#pragma once
// Events with their sources, event sources, event groups and queues. Events are read with their
// sources (ascending source id) and empty `actions`; an update of a missing row fails as
// Infrastructure ("Record not found").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/entities/events.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

struct EventChanges {
  std::int32_t id = 0;
  std::string name{};
  std::optional<std::string> settings{};
};

struct NewEventSource {
  std::int32_t event_id = 0;
  std::string group{};
  std::string kind{};
  std::optional<std::string> settings{};
};

// A source never moves to another event.
struct EventSourceChanges {
  std::int32_t id = 0;
  std::string group{};
  std::string kind{};
  std::optional<std::string> settings{};
};

// The number of global events on a queue.
struct QueueCount {
  std::int32_t queue_id = 0;
  std::int64_t count = 0;

  friend bool operator==(const QueueCount&, const QueueCount&) = default;
};

class EventRepository {
 public:
  virtual ~EventRepository() = default;

  virtual Result<std::optional<Event>> find(DbConnection& db, std::int32_t id) const = 0;
  // The lists are in ascending id.
  virtual Result<std::vector<Event>> list_global(DbConnection& db) const = 0;
  virtual Result<std::vector<Event>> list_by_item(DbConnection& db, std::int32_t item_id) const = 0;
  // The action lists of the events bound to the board's items, without their sources.
  virtual Result<std::vector<std::int32_t>> list_action_lists_by_board(DbConnection& db,
                                                                       std::int32_t board_id) const = 0;
  // The same for the events bound to these items.
  virtual Result<std::vector<std::int32_t>> list_action_lists_by_items(DbConnection& db,
                                                                       std::span<const std::int32_t> item_ids) const = 0;
  // Every event with a source of this group and kind (compared exactly), once each, whatever its
  // item, group or enabled flag.
  virtual Result<std::vector<Event>> list_by_source(DbConnection& db, std::string_view group,
                                                    std::string_view kind) const = 0;
  // The stored event, without sources.
  virtual Result<Event> insert(DbConnection& db, NewEvent event) const = 0;
  virtual Result<Event> rename(DbConnection& db, std::int32_t id, std::string_view name) const = 0;
  virtual Result<Event> update(DbConnection& db, EventChanges changes) const = 0;
  virtual Result<Event> set_enabled(DbConnection& db, std::int32_t id, bool enabled) const = 0;
  virtual Result<Event> set_item(DbConnection& db, std::int32_t id, std::optional<std::int32_t> item_id) const = 0;
  virtual Result<Event> set_group(DbConnection& db, std::int32_t id,
                                  std::optional<std::int32_t> event_group_id) const = 0;
  virtual Result<Event> set_queue(DbConnection& db, std::int32_t id, std::optional<std::int32_t> queue_id) const = 0;
  // The global events of the group.
  virtual Result<std::vector<Event>> list_by_group(DbConnection& db, std::int32_t event_group_id) const = 0;
  // Only queues that global events use, in no fixed order.
  virtual Result<std::vector<QueueCount>> count_by_queue(DbConnection& db) const = 0;
  virtual Result<void> delete_many(DbConnection& db, std::span<const std::int32_t> ids) const = 0;
};

class EventSourceRepository {
 public:
  virtual ~EventSourceRepository() = default;

  virtual Result<std::vector<EventSource>> list_by_event(DbConnection& db, std::int32_t event_id) const = 0;
  virtual Result<EventSource> insert(DbConnection& db, NewEventSource source) const = 0;
  virtual Result<EventSource> update(DbConnection& db, EventSourceChanges changes) const = 0;
  virtual Result<void> delete_source(DbConnection& db, std::int32_t id) const = 0;
  virtual Result<void> delete_by_event(DbConnection& db, std::int32_t event_id) const = 0;
};

class EventGroupRepository {
 public:
  virtual ~EventGroupRepository() = default;

  // By name with ASCII case folded, equal names in ascending id.
  virtual Result<std::vector<EventGroup>> list(DbConnection& db) const = 0;
  virtual Result<std::optional<EventGroup>> find(DbConnection& db, std::int32_t id) const = 0;
  // Always enabled.
  virtual Result<EventGroup> insert(DbConnection& db, std::string_view name) const = 0;
  virtual Result<EventGroup> rename(DbConnection& db, std::int32_t id, std::string_view name) const = 0;
  virtual Result<EventGroup> set_enabled(DbConnection& db, std::int32_t id, bool enabled) const = 0;
  // Its events stay, without a group.
  virtual Result<void> delete_group(DbConnection& db, std::int32_t id) const = 0;
};

class QueueRepository {
 public:
  virtual ~QueueRepository() = default;

  // By name with ASCII case folded.
  virtual Result<std::vector<Queue>> list(DbConnection& db) const = 0;
  virtual Result<std::optional<Queue>> find(DbConnection& db, std::int32_t id) const = 0;
  // The first queue of `list` whose name equals `name` after full Unicode lower-casing of both.
  virtual Result<std::optional<Queue>> find_by_name(DbConnection& db, std::string_view name) const = 0;
  virtual Result<Queue> insert(DbConnection& db, std::string_view name) const = 0;
  virtual Result<Queue> rename(DbConnection& db, Queue queue) const = 0;
  // A queue that events still use cannot be deleted (Infrastructure).
  virtual Result<void> delete_queue(DbConnection& db, std::int32_t id) const = 0;
};

}  // namespace korvel::domain
