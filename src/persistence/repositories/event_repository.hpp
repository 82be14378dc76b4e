/*
 * Declares the classes through which the domain layer stores events, event sources, event groups
 * and queues in SQLite. Each class overrides a domain repository interface and has no data
 * members, so nothing is carried from one call to the next. The caller passes the connection to
 * every method, which lets several calls share one connection and whatever transaction is open on
 * it. Failures come back inside the returned Result, and lookups that may find nothing wrap an
 * optional within it.
 */
#pragma once
// The SQLite side of the event, event source, event group and queue repositories.

#include "domain/ports/repositories/event_repository.hpp"

namespace korvel::persistence {

// Holds no state and every method is const, so one instance can serve different connections. Any
// consistency between two calls has to come from the transaction the caller keeps on the
// connection.
class SqliteEventRepository final : public domain::EventRepository {
 public:
  // Has three outcomes: an error in the Result, an empty optional, or an event. Check the Result
  // before looking into the optional.
  domain::Result<std::optional<domain::Event>> find(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::vector<domain::Event>> list_global(domain::DbConnection& db) const override;
  domain::Result<std::vector<std::int32_t>> list_action_lists_by_board(domain::DbConnection& db,
                                                                       std::int32_t board_id) const override;
  // The span borrows the caller's ids, which must stay alive and unchanged until the call returns.
  domain::Result<std::vector<std::int32_t>> list_action_lists_by_items(
      domain::DbConnection& db, std::span<const std::int32_t> item_ids) const override;
  domain::Result<std::vector<domain::Event>> list_by_item(domain::DbConnection& db,
                                                          std::int32_t item_id) const override;
  // Both strings are borrowed views, so their storage has to outlive the call.
  domain::Result<std::vector<domain::Event>> list_by_source(domain::DbConnection& db, std::string_view group,
                                                            std::string_view kind) const override;
  domain::Result<domain::Event> insert(domain::DbConnection& db, domain::NewEvent event) const override;
  domain::Result<domain::Event> rename(domain::DbConnection& db, std::int32_t id, std::string_view name) const override;
  // No separate id is passed, unlike the single-field setters below, so the changes themselves
  // have to say which event is meant.
  domain::Result<domain::Event> update(domain::DbConnection& db, domain::EventChanges changes) const override;
  domain::Result<domain::Event> set_enabled(domain::DbConnection& db, std::int32_t id, bool enabled) const override;
  // An event need not belong to an item, which is why the id is optional; the same holds for the
  // group and the queue in the next two setters.
  domain::Result<domain::Event> set_item(domain::DbConnection& db, std::int32_t id,
                                         std::optional<std::int32_t> item_id) const override;
  domain::Result<domain::Event> set_group(domain::DbConnection& db, std::int32_t id,
                                          std::optional<std::int32_t> event_group_id) const override;
  domain::Result<domain::Event> set_queue(domain::DbConnection& db, std::int32_t id,
                                          std::optional<std::int32_t> queue_id) const override;
  domain::Result<std::vector<domain::Event>> list_by_group(domain::DbConnection& db,
                                                           std::int32_t event_group_id) const override;
  domain::Result<std::vector<domain::QueueCount>> count_by_queue(domain::DbConnection& db) const override;
  // Reports only success or failure, so a caller that needs to know how many events went must find
  // out separately.
  domain::Result<void> delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const override;
};

// Sources are rows of their own that refer to an event by its id.
class SqliteEventSourceRepository final : public domain::EventSourceRepository {
 public:
  domain::Result<std::vector<domain::EventSource>> list_by_event(domain::DbConnection& db,
                                                                 std::int32_t event_id) const override;
  // Returns the stored source, which gives the caller a record of the new row without a second
  // call.
  domain::Result<domain::EventSource> insert(domain::DbConnection& db, domain::NewEventSource source) const override;
  domain::Result<domain::EventSource> update(domain::DbConnection& db,
                                             domain::EventSourceChanges changes) const override;
  domain::Result<void> delete_source(domain::DbConnection& db, std::int32_t id) const override;
  // Takes the id of the event, not of a source; both are plain 32-bit integers, so the compiler
  // will not catch a mix-up with delete_source.
  domain::Result<void> delete_by_event(domain::DbConnection& db, std::int32_t event_id) const override;
};

// Groups are handled here by id and name alone; an event's link to its group is changed through
// set_group of the event repository.
class SqliteEventGroupRepository final : public domain::EventGroupRepository {
 public:
  domain::Result<std::vector<domain::EventGroup>> list(domain::DbConnection& db) const override;
  domain::Result<std::optional<domain::EventGroup>> find(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<domain::EventGroup> insert(domain::DbConnection& db, std::string_view name) const override;
  domain::Result<domain::EventGroup> rename(domain::DbConnection& db, std::int32_t id,
                                            std::string_view name) const override;
  domain::Result<domain::EventGroup> set_enabled(domain::DbConnection& db, std::int32_t id,
                                                 bool enabled) const override;
  domain::Result<void> delete_group(domain::DbConnection& db, std::int32_t id) const override;
};

// The link from an event to a queue is likewise set on the event side, through set_queue.
class SqliteQueueRepository final : public domain::QueueRepository {
 public:
  domain::Result<std::vector<domain::Queue>> list(domain::DbConnection& db) const override;
  domain::Result<std::optional<domain::Queue>> find(domain::DbConnection& db, std::int32_t id) const override;
  // An unknown name can be told from a failed read, since the optional sits inside the Result.
  domain::Result<std::optional<domain::Queue>> find_by_name(domain::DbConnection& db,
                                                            std::string_view name) const override;
  domain::Result<domain::Queue> insert(domain::DbConnection& db, std::string_view name) const override;
  // Takes a whole queue, where the group repository's rename takes an id and a name.
  domain::Result<domain::Queue> rename(domain::DbConnection& db, domain::Queue queue) const override;
  domain::Result<void> delete_queue(domain::DbConnection& db, std::int32_t id) const override;
};

}  // namespace korvel::persistence
