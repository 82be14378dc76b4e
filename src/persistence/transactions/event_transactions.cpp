/*
 * Builds the life of a global event out of its event row, its source rows and the action list that
 * the row names by id. Most methods go through `load_global`, so an id that belongs to an item is
 * answered like an unknown one. Creating and duplicating make the action list first, then the
 * event that points at it, then fill the list with actions. Several writes make up one operation
 * and an error can come between them, so the caller's transaction has to be rolled back when a
 * method fails.
 */
#include "persistence/transactions/event_transactions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/try.hpp"

namespace korvel::persistence::transactions {

using domain::DbConnection;
using domain::DomainError;
using domain::Event;
using domain::Result;

Result<Event> EventTransactions::load_global(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(event, repos_.events.find(db, id));
  // An event bound to an item gives the same error as a missing one, so callers need no second
  // test.
  if (!*event || (*event)->item_id) {
    return std::unexpected(DomainError::event_not_found(id));
  }
  return std::move(**event);
}

// An absent id passes, since an event may have no group or no queue; only an id that is given must
// exist. Callers run this before their first write.
Result<void> EventTransactions::check_refs(DbConnection& db, std::optional<std::int32_t> group_id,
                                           std::optional<std::int32_t> queue_id) const {
  if (group_id) {
    KORVEL_TRY(group, repos_.groups.find(db, *group_id));
    if (!*group) {
      return std::unexpected(DomainError::event_group_not_found(*group_id));
    }
  }
  if (queue_id) {
    KORVEL_TRY(queue, repos_.queues.find(db, *queue_id));
    if (!*queue) {
      return std::unexpected(DomainError::queue_not_found(*queue_id));
    }
  }
  return {};
}

Result<std::vector<Event>> EventTransactions::get_events_tx(DbConnection& db) const {
  return repos_.events.list_global(db);
}

Result<Event> EventTransactions::create_event_tx(DbConnection& db, std::string name,
                                                 std::optional<std::int32_t> group_id,
                                                 std::optional<std::int32_t> queue_id,
                                                 std::vector<EditedAction> actions) const {
  KORVEL_CHECK(check_refs(db, group_id, queue_id));
  // The list has to exist before the insert, because the event row carries its id; the actions go
  // in last, under that same id.
  KORVEL_TRY(list, create_action_list(repos_.actions, db));
  domain::NewEvent fresh;
  fresh.action_list_id = *list;
  fresh.event_group_id = group_id;
  fresh.queue_id = queue_id;
  fresh.name = std::move(name);
  KORVEL_TRY(event, repos_.events.insert(db, std::move(fresh)));
  KORVEL_CHECK(save_action_tree(repos_.actions, db, std::move(actions), *list));
  // This is the row as inserted; the saved action tree is not attached to it.
  return std::move(*event);
}

Result<Event> EventTransactions::get_event_actions_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(event, load_global(db, id));
  KORVEL_TRY(tree, load_action_tree(repos_.actions, db, event->action_list_id));
  event->actions = std::move(*tree);
  return std::move(*event);
}

Result<Event> EventTransactions::set_event_enabled_tx(DbConnection& db, std::int32_t id, bool enabled) const {
  // Looked up directly, since `load_global` would turn away an event bound to an item.
  KORVEL_TRY(event, repos_.events.find(db, id));
  if (!*event) {
    return std::unexpected(DomainError::event_not_found(id));
  }
  return repos_.events.set_enabled(db, id, enabled);
}

Result<Event> EventTransactions::set_event_tx(DbConnection& db, std::int32_t id, std::string name,
                                              std::optional<std::int32_t> group_id,
                                              std::optional<std::int32_t> queue_id) const {
  KORVEL_TRY(stored, load_global(db, id));
  KORVEL_CHECK(check_refs(db, group_id, queue_id));
  // The update takes name and settings together, so the stored settings are passed back to keep
  // them unchanged.
  KORVEL_TRY(event, repos_.events.update(db, domain::EventChanges{id, std::move(name), stored->settings}));
  Event last = std::move(*event);
  // Group and queue are written only when they differ, and an absent id differs from a stored one,
  // so either can be cleared. With group 2 and queue 5 stored, asking for no group and queue 5
  // runs `set_group` alone. `last` then holds the row from the latest write, which is the one to
  // return.
  if (group_id != stored->event_group_id) {
    KORVEL_TRY(grouped, repos_.events.set_group(db, id, group_id));
    last = std::move(*grouped);
  }
  if (queue_id != stored->queue_id) {
    KORVEL_TRY(queued, repos_.events.set_queue(db, id, queue_id));
    last = std::move(*queued);
  }
  return last;
}

// Makes the stored sources match the input and returns them in input order. With 7, 8 and 9
// stored, an input naming 8 followed by one without an id updates 8, inserts a new row and deletes
// 7 and 9. An empty input deletes them all. The event itself is not looked up here, so the caller
// must know that it exists.
Result<std::vector<domain::EventSource>> EventTransactions::sync_event_subscriptions(
    DbConnection& db, std::int32_t event_id, std::vector<EventSourceInput> sources) const {
  KORVEL_TRY(stored, repos_.sources.list_by_event(db, event_id));
  std::vector<std::int32_t> unnamed;
  for (const auto& source : *stored) unnamed.push_back(source.id);
  std::vector<domain::EventSource> saved;
  for (auto& input : sources) {
    if (input.id) {
      // Each stored source of this event may be named once; anything else would rewrite another
      // event's source or write one row twice.
      auto owned = std::find(unnamed.begin(), unnamed.end(), *input.id);
      if (owned == unnamed.end()) {
        return std::unexpected(DomainError::invalid_item_state(
            fmt::format("Event Subscription {} does not belong to Event {}", *input.id, event_id)));
      }
      // Taking the id out both spares the row from the deletion below and makes a second mention
      // of it fail the search.
      unnamed.erase(owned);
      KORVEL_TRY(updated, repos_.sources.update(
                              db, domain::EventSourceChanges{*input.id, std::move(input.group), std::move(input.type),
                                                             std::move(input.settings)}));
      saved.push_back(std::move(*updated));
    } else {
      KORVEL_TRY(inserted,
                 repos_.sources.insert(db, domain::NewEventSource{event_id, std::move(input.group),
                                                                  std::move(input.type), std::move(input.settings)}));
      saved.push_back(std::move(*inserted));
    }
  }
  for (auto id : unnamed) {
    KORVEL_CHECK(repos_.sources.delete_source(db, id));
  }
  return saved;
}

Result<Event> EventTransactions::set_event_actions_tx(DbConnection& db, std::int32_t id,
                                                      std::optional<std::string> settings,
                                                      std::vector<EventSourceInput> sources,
                                                      std::vector<EditedAction> actions) const {
  KORVEL_TRY(stored, load_global(db, id));
  // Only the settings change here: the stored name is written back, and the tree is saved under
  // the event's existing list id.
  KORVEL_TRY(event, repos_.events.update(db, domain::EventChanges{id, stored->name, std::move(settings)}));
  KORVEL_TRY(saved_sources, sync_event_subscriptions(db, id, std::move(sources)));
  KORVEL_TRY(tree, save_action_tree(repos_.actions, db, std::move(actions), stored->action_list_id));
  event->sources = std::move(*saved_sources);
  event->actions = std::move(*tree);
  return std::move(*event);
}

// The copy keeps group, queue, name, enabled flag and settings, but gets an action list of its
// own, so editing one event leaves the other's actions alone.
Result<Event> EventTransactions::duplicate_event_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(original, get_event_actions_tx(db, id));
  KORVEL_TRY(list, create_action_list(repos_.actions, db));
  domain::NewEvent copy;
  copy.action_list_id = *list;
  copy.event_group_id = original->event_group_id;
  copy.queue_id = original->queue_id;
  copy.name = original->name;
  copy.enabled = original->enabled;
  copy.settings = original->settings;
  KORVEL_TRY(event, repos_.events.insert(db, std::move(copy)));
  std::vector<EventSourceInput> sources;
  for (const auto& source : original->sources) {
    // Without an id each source is inserted for the new event; passing the original's id would be
    // refused as belonging to another event.
    sources.push_back(EventSourceInput{std::nullopt, source.group, source.type, source.settings});
  }
  KORVEL_TRY(saved_sources, sync_event_subscriptions(db, event->id, std::move(sources)));
  KORVEL_TRY(tree, save_action_tree(repos_.actions, db, copy_as_new(original->actions), *list));
  event->sources = std::move(*saved_sources);
  event->actions = std::move(*tree);
  return std::move(*event);
}

// Changes and runs nothing: it only confirms that the event is global and hands over the list id.
Result<std::int32_t> EventTransactions::test_event_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(event, load_global(db, id));
  return event->action_list_id;
}

Result<void> EventTransactions::delete_event_tx(DbConnection& db, std::int32_t id) const {
  // Loaded before any deletion because the list id is needed after the row is gone. The order is
  // sources, event, then list, so the list goes only once the event row naming it has been
  // deleted.
  KORVEL_TRY(event, load_global(db, id));
  KORVEL_CHECK(repos_.sources.delete_by_event(db, id));
  const std::int32_t ids[] = {id};
  KORVEL_CHECK(repos_.events.delete_many(db, ids));
  const std::int32_t lists[] = {event->action_list_id};
  return delete_action_lists(repos_.actions, db, lists);
}

}  // namespace korvel::persistence::transactions
