/*
 * Reads and changes events, their sources, event groups and queues. An event's sources are fetched
 * by a further query, so find and the methods that change a single event first obtain the event
 * row and then pass it through with_sources. Queries for several events go through load_events,
 * while those that need just one column map the rows to plain values with fetch_all_as. Sources,
 * groups and queues are decoded from a single row and need no second step. Errors are passed up
 * unchanged at each stage, and no transaction is begun here.
 */
#include "persistence/repositories/event_repository.hpp"

#include <utility>

#include "persistence/repositories/loaders.hpp"
#include "persistence/repositories/mapped.hpp"
#include "persistence/statement/assembly.hpp"
#include "persistence/statement/catalogue/event.hpp"
#include "persistence/statement/catalogue/event_group.hpp"
#include "persistence/statement/catalogue/event_source.hpp"
#include "persistence/statement/catalogue/queue.hpp"
#include "support/text/unicode.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;
using EventRow = st::RowFormat<domain::Event>;
using SourceRow = st::RowFormat<domain::EventSource>;
using GroupRow = st::RowFormat<domain::EventGroup>;
using QueueRow = st::RowFormat<domain::Queue>;

namespace {

// The event the statement returns, with its sources; no row is "Record not found".
Result<domain::Event> changed_event(sqlite::Connection& db, const st::Sql& sql) {
  // Executes the change and decodes the row it returns; if there is none, the method ends before
  // any sources are read.
  auto event = st::fetch_one<EventRow>(db, sql);
  if (!event) {
    return std::unexpected(std::move(event.error()));
  }
  // This query runs after the change, so an error from it does not mean that the event was left as
  // it was. Undoing the change is up to the caller's transaction.
  return with_sources(db, std::move(*event));
}

}  // namespace

Result<std::optional<domain::Event>> SqliteEventRepository::find(domain::DbConnection& db, std::int32_t id) const {
  auto event = st::fetch_optional<EventRow>(db, st::event::find(id));
  if (!event) {
    return std::unexpected(std::move(event.error()));
  }
  // The outer Result has been checked above; this tests the optional inside it. An unknown id is a
  // success with no event, and there are no sources to look up.
  if (!*event) {
    return std::optional<domain::Event>();
  }
  // The first star opens the Result and the second the optional, which is why both checks have to
  // come before this line.
  auto full = with_sources(db, std::move(**event));
  if (!full) {
    return std::unexpected(std::move(full.error()));
  }
  return std::optional<domain::Event>(std::move(*full));
}

Result<std::vector<domain::Event>> SqliteEventRepository::list_global(domain::DbConnection& db) const {
  return load_events(db, st::event::list_global());
}

Result<std::vector<std::int32_t>> SqliteEventRepository::list_action_lists_by_board(domain::DbConnection& db,
                                                                                    std::int32_t board_id) const {
  // Decodes whole event rows but keeps just the action list id, so no sources are loaded. Nothing
  // here removes duplicates: two events with the same action list would put its id in the result
  // twice.
  return fetch_all_as<EventRow>(db, st::event::list_by_board(board_id),
                                [](const domain::Event& event) { return event.action_list_id; });
}

Result<std::vector<std::int32_t>> SqliteEventRepository::list_action_lists_by_items(
    domain::DbConnection& db, std::span<const std::int32_t> item_ids) const {
  // Same projection as for a board, but chosen by a set of items.
  return fetch_all_as<EventRow>(db, st::event::list_by_items(item_ids),
                                [](const domain::Event& event) { return event.action_list_id; });
}

Result<std::vector<domain::Event>> SqliteEventRepository::list_by_item(domain::DbConnection& db,
                                                                       std::int32_t item_id) const {
  return load_events(db, st::event::list_by_item(item_id));
}

Result<std::vector<domain::Event>> SqliteEventRepository::list_by_source(domain::DbConnection& db,
                                                                         std::string_view group,
                                                                         std::string_view kind) const {
  // Works in two steps: the sources that match group and kind give event ids, and these ids then
  // select the events. An event with two matching sources can appear twice, as in 4, 4, 9, which
  // still leads to two events. Their order is decided by the second statement, not by this list.
  auto ids = fetch_all_as<st::RowFormat<st::IdRow>>(db, st::event_source::event_ids_by_source(group, kind),
                                                    [](st::IdRow row) { return row.id; });
  if (!ids) {
    return std::unexpected(std::move(ids.error()));
  }
  // With no matching source the answer is already known, so the second query is skipped and no
  // empty IN list is built.
  if (ids->empty()) {
    return std::vector<domain::Event>();
  }
  // The IN list may repeat an id; each event still comes back once.
  return load_events(db, st::event::list_by_ids(*ids));
}

Result<domain::Event> SqliteEventRepository::insert(domain::DbConnection& db, domain::NewEvent event) const {
  // Returns the event as its own row describes it, without the with_sources step that the changing
  // methods take. Sources are stored by a separate insert that needs an event id, so the event
  // comes first.
  return st::fetch_one<EventRow>(db, st::event::insert(event));
}

Result<domain::Event> SqliteEventRepository::rename(domain::DbConnection& db, std::int32_t id,
                                                    std::string_view name) const {
  return changed_event(db, st::event::rename(id, name));
}

Result<domain::Event> SqliteEventRepository::update(domain::DbConnection& db, domain::EventChanges changes) const {
  // The id travels inside the changes, and name and settings are both handed to one statement, so
  // they change together.
  return changed_event(db, st::event::update(changes.id, changes.name, changes.settings));
}

Result<domain::Event> SqliteEventRepository::set_enabled(domain::DbConnection& db, std::int32_t id,
                                                         bool enabled) const {
  return changed_event(db, st::event::set_enabled(id, enabled));
}

Result<domain::Event> SqliteEventRepository::set_item(domain::DbConnection& db, std::int32_t id,
                                                      std::optional<std::int32_t> item_id) const {
  // An empty item_id is passed on as it is and not replaced by a default id; set_group and
  // set_queue do the same with theirs.
  return changed_event(db, st::event::set_item(id, item_id));
}

Result<domain::Event> SqliteEventRepository::set_group(domain::DbConnection& db, std::int32_t id,
                                                       std::optional<std::int32_t> event_group_id) const {
  return changed_event(db, st::event::set_group(id, event_group_id));
}

Result<domain::Event> SqliteEventRepository::set_queue(domain::DbConnection& db, std::int32_t id,
                                                       std::optional<std::int32_t> queue_id) const {
  return changed_event(db, st::event::set_queue(id, queue_id));
}

Result<std::vector<domain::Event>> SqliteEventRepository::list_by_group(domain::DbConnection& db,
                                                                        std::int32_t event_group_id) const {
  return load_events(db, st::event::list_by_group(event_group_id));
}

Result<std::vector<domain::QueueCount>> SqliteEventRepository::count_by_queue(domain::DbConnection& db) const {
  // The statement only counts events that have a queue, so the id is always there.
  return fetch_all_as<st::RowFormat<st::QueueCountRow>>(db, st::event::count_by_queue(), [](st::QueueCountRow row) {
    // The row type allows a missing id, so value_or is there to satisfy the type. A row with queue
    // 5 and count 3 becomes {5, 3}.
    return domain::QueueCount{row.queue_id.value_or(0), row.count};
  });
}

Result<void> SqliteEventRepository::delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const {
  // Success carries no count, so the caller cannot tell from the result how many of the ids
  // existed.
  return execute_only(db, st::event::delete_many(ids));
}

// ---- sources ----

Result<std::vector<domain::EventSource>> SqliteEventSourceRepository::list_by_event(domain::DbConnection& db,
                                                                                    std::int32_t event_id) const {
  return st::fetch_all<SourceRow>(db, st::event_source::list_by_event(event_id));
}

Result<domain::EventSource> SqliteEventSourceRepository::insert(domain::DbConnection& db,
                                                                domain::NewEventSource source) const {
  return st::fetch_one<SourceRow>(
      db, st::event_source::insert(source.event_id, source.group, source.kind, source.settings));
}

Result<domain::EventSource> SqliteEventSourceRepository::update(domain::DbConnection& db,
                                                                domain::EventSourceChanges changes) const {
  // Group, kind and settings are passed together, and the updated source is read back from the
  // same statement.
  return st::fetch_one<SourceRow>(db,
                                  st::event_source::update(changes.id, changes.group, changes.kind, changes.settings));
}

Result<void> SqliteEventSourceRepository::delete_source(domain::DbConnection& db, std::int32_t id) const {
  return execute_only(db, st::event_source::delete_source(id));
}

Result<void> SqliteEventSourceRepository::delete_by_event(domain::DbConnection& db, std::int32_t event_id) const {
  // Selects by the owning event, while delete_source takes the id of the source itself; both are
  // int32_t and easy to mix up.
  return execute_only(db, st::event_source::delete_by_event(event_id));
}

// ---- groups ----

Result<std::vector<domain::EventGroup>> SqliteEventGroupRepository::list(domain::DbConnection& db) const {
  return st::fetch_all<GroupRow>(db, st::event_group::list());
}

Result<std::optional<domain::EventGroup>> SqliteEventGroupRepository::find(domain::DbConnection& db,
                                                                           std::int32_t id) const {
  return st::fetch_optional<GroupRow>(db, st::event_group::find(id));
}

Result<domain::EventGroup> SqliteEventGroupRepository::insert(domain::DbConnection& db, std::string_view name) const {
  return st::fetch_one<GroupRow>(db, st::event_group::insert(name));
}

Result<domain::EventGroup> SqliteEventGroupRepository::rename(domain::DbConnection& db, std::int32_t id,
                                                              std::string_view name) const {
  return st::fetch_one<GroupRow>(db, st::event_group::rename(id, name));
}

Result<domain::EventGroup> SqliteEventGroupRepository::set_enabled(domain::DbConnection& db, std::int32_t id,
                                                                   bool enabled) const {
  // Returns the group alone; the events in it are neither loaded nor changed by this method's own
  // code.
  return st::fetch_one<GroupRow>(db, st::event_group::set_enabled(id, enabled));
}

Result<void> SqliteEventGroupRepository::delete_group(domain::DbConnection& db, std::int32_t id) const {
  return execute_only(db, st::event_group::delete_group(id));
}

// ---- queues ----

Result<std::vector<domain::Queue>> SqliteQueueRepository::list(domain::DbConnection& db) const {
  return st::fetch_all<QueueRow>(db, st::queue::list());
}

Result<std::optional<domain::Queue>> SqliteQueueRepository::find(domain::DbConnection& db, std::int32_t id) const {
  return st::fetch_optional<QueueRow>(db, st::queue::find(id));
}

Result<std::optional<domain::Queue>> SqliteQueueRepository::find_by_name(domain::DbConnection& db,
                                                                         std::string_view name) const {
  // Loads the whole queue list and compares names in C++, so the cost grows with the number of
  // queues. SQLite's built-in lower() folds only ASCII letters by default, so moving the
  // comparison into SQL could change which names match.
  auto queues = list(db);
  if (!queues) {
    return std::unexpected(std::move(queues.error()));
  }
  // The helper expects a name that is already in lower case, so it is converted here, once for the
  // whole search. No match is an empty optional.
  return st::find_by_lowercase_name(*queues, support::text::to_lower(name));
}

Result<domain::Queue> SqliteQueueRepository::insert(domain::DbConnection& db, std::string_view name) const {
  return st::fetch_one<QueueRow>(db, st::queue::insert(name));
}

Result<domain::Queue> SqliteQueueRepository::rename(domain::DbConnection& db, domain::Queue queue) const {
  // Takes a whole queue but reads just its id and name; other fields a caller has changed would
  // not be written.
  return st::fetch_one<QueueRow>(db, st::queue::rename(queue.id, queue.name));
}

Result<void> SqliteQueueRepository::delete_queue(domain::DbConnection& db, std::int32_t id) const {
  return execute_only(db, st::queue::delete_queue(id));
}

}  // namespace korvel::persistence
