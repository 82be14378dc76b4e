/*
 * Saves, copies, swaps and deletes whole items, and moves an item from one current state to
 * another. A save matches the input against the stored triggers, events and states, writes what
 * was sent, removes what was left out, and writes the item row last with a snapshot of its current
 * state. Action lists need separate care, because they outlive the rows that own them: their ids
 * are gathered first and the lists are deleted at the end. Nothing here begins or ends a
 * transaction, so when a step fails, undoing the writes before it is up to whoever runs the
 * connection's transaction.
 */
#include "persistence/transactions/item_transactions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <random>

#include "domain/enumerations.hpp"
#include "persistence/errors.hpp"
#include "persistence/repositories/item_state_rows.hpp"
#include "persistence/state_document.hpp"
#include "persistence/transactions/write_rules.hpp"
#include "support/try.hpp"
#include "support/uuid.hpp"

namespace korvel::persistence::transactions {

using domain::DbConnection;
using domain::DomainError;
using domain::Result;
using domain::State;
using persistence::ItemCell;

namespace {

// Each thread seeds its own generator on its first draw, so no lock is needed. `count` must be at
// least 1: with 0, `count - 1` wraps round to the largest size_t and the draw is no longer a
// usable index. With 3 it gives 0, 1 or 2.
std::size_t thread_pick(std::size_t count) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

// Writes the snapshot, which is there, into the item's state column; a copy of the document goes to
// `kept` when given.
Result<domain::Item> write_current(DbConnection& db, const ItemCell& item,
                                   std::optional<domain::StateSnapshot> snapshot,
                                   std::optional<std::string>* kept = nullptr) {
  // The snapshot is encoded before it is moved into the returned item.
  KORVEL_TRY(document, encode_item_state(snapshot));
  // Copied before the document is moved into the write below. It is therefore set even when that
  // write fails, and only a returned item tells the caller that the document was stored.
  if (kept != nullptr) *kept = *document;
  KORVEL_CHECK(write_item_state(db, item.id, std::move(*document)));
  // The cell was read in this transaction: the row is that cell with the state just written.
  return changed_item(item, std::move(*snapshot));
}

template <class Row>
bool holds_id(const std::vector<Row>& rows, std::int32_t id) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
}

}  // namespace

// The cell's own state_id is not looked at. It may still name the state the item has just left,
// while the state in the result is the one passed in.
domain::Item changed_item(const ItemCell& cell, domain::StateSnapshot state) {
  domain::Item item;
  item.id = cell.id;
  item.board_id = cell.board_id;
  item.row = cell.row;
  item.col = cell.col;
  item.state = std::move(state);
  return item;
}

// Call this while the item row still exists. Once the cascades have removed the trigger and event
// rows, both queries come back without them and nothing leads to their lists any more.
Result<std::vector<std::int32_t>> owned_action_lists(const domain::TriggerRepository& triggers,
                                                     const domain::EventRepository& events, DbConnection& db,
                                                     std::int32_t item_id) {
  KORVEL_TRY(lists, triggers.list_action_lists_by_item(db, item_id));
  KORVEL_TRY(owned_events, events.list_by_item(db, item_id));
  for (const auto& event : *owned_events) lists->push_back(event.action_list_id);
  return std::move(*lists);
}

// Calling an empty std::function throws, so the default is put in here and the random step can
// call `pick_` without a test.
ItemStateSteps::ItemStateSteps(PickIndex pick) : pick_(pick ? std::move(pick) : PickIndex(thread_pick)) {}

ItemTransactions::ItemTransactions(ItemRepositories repos, domain::FileStore& files) : repos_(repos), files_(files) {}

// The order of the steps matters: the item must have an id before its parts can be stored, all
// trees must be saved before any list is deleted, and the states must be saved before the current
// one can be chosen. An empty result is not a failure: the item was saved but has no state to
// show.
Result<std::optional<domain::Item>> ItemTransactions::save_item(DbConnection& db, ItemInput item) const {
  std::optional<std::int32_t> previous;
  std::int32_t item_id = 0;
  if (item.id) {
    KORVEL_TRY(stored, repos_.items.find(db, *item.id));
    if (!*stored) {
      return std::unexpected(DomainError::item_not_found(*item.id));
    }
    // Only the id is remembered. The stored snapshot itself is out of date once the states are
    // rewritten, so a new one is built from the saved state below.
    if ((*stored)->state) {
      previous = (*stored)->state->id;
    }
    item_id = *item.id;
  } else {
    // Inserted without a state, because states can only be stored once the item has an id. The
    // update at the end fills in the snapshot.
    KORVEL_TRY(inserted, repos_.items.insert(db, domain::NewItem{item.board_id, item.row, item.col, std::nullopt}));
    item_id = inserted->id;
  }
  KORVEL_TRY(stored_triggers, repos_.triggers.list_by_item(db, item_id));
  KORVEL_TRY(stored_events, repos_.events.list_by_item(db, item_id));
  // The item's action trees are read together once; the saves below read no action back.
  std::vector<std::int32_t> roots;
  for (const auto& trigger : *stored_triggers) roots.push_back(trigger.action_list_id);
  for (const auto& event : *stored_events) roots.push_back(event.action_list_id);
  KORVEL_TRY(trees, StoredActionTrees::read(repos_.actions, db, roots));
  // Actions may move between the item's triggers and events in one save.
  std::vector<std::int32_t> named;
  // Collected from the whole input before the first tree is saved, so that the trigger saves,
  // which run first, are also given the ids that the events name.
  for (const auto& trigger : item.triggers) collect_named(trigger.actions, named);
  for (const auto& event : item.events) collect_named(event.actions, named);
  KORVEL_TRY(dropped_trigger_lists,
             save_triggers(db, item_id, *stored_triggers, std::move(item.triggers), named, *trees));
  KORVEL_TRY(dropped_event_lists, save_events(db, item_id, *stored_events, std::move(item.events), named, *trees));
  // The dropped owners' lists go last, once every action that moves out of them has moved.
  dropped_trigger_lists->insert(dropped_trigger_lists->end(), dropped_event_lists->begin(), dropped_event_lists->end());
  // Asked for after both saves, since both work on the same `trees` and either may add to what it
  // releases.
  const auto released = trees->take_released();
  dropped_trigger_lists->insert(dropped_trigger_lists->end(), released.begin(), released.end());
  KORVEL_CHECK(delete_action_lists(repos_.actions, db, *dropped_trigger_lists));
  // What comes back are the rows as stored, with new ids, imported icon paths and raised icon
  // versions, so the snapshot below matches the tables.
  KORVEL_TRY(saved, save_states(db, item_id, std::move(item.states)));
  // The item row is written once, last: its cell and the snapshot of its current state together.
  const State* current = pick_current_state(*saved, previous);
  std::optional<domain::StateSnapshot> snapshot;
  if (current != nullptr) {
    snapshot = domain::StateSnapshot::from_state(*current);
  }
  // This runs without a snapshot too: the cell sent may differ from the stored one, and the state
  // column must not keep a state that this save has removed.
  KORVEL_CHECK(repos_.items.update(db, item_id, item.board_id, item.row, item.col, snapshot));
  if (!snapshot) {
    return std::nullopt;
  }
  return std::optional<domain::Item>(
      changed_item(ItemCell{item_id, item.board_id, item.row, item.col, std::nullopt}, std::move(*snapshot)));
}

// `candidates` holds the stored triggers that no input has claimed yet. An input claims one by its
// id, else the first unclaimed one of its kind, else it gets a new row and list; whatever is left
// over is deleted. With stored triggers 1 of kind A and 2 of kind B, a single input of kind B
// without an id takes over 2 and its list, and 1 is removed.
Result<std::vector<std::int32_t>> ItemTransactions::save_triggers(DbConnection& db, std::int32_t item_id,
                                                                  const std::vector<domain::Trigger>& stored,
                                                                  std::vector<TriggerInput> triggers,
                                                                  const std::vector<std::int32_t>& named,
                                                                  StoredActionTrees& trees) const {
  std::vector<domain::Trigger> candidates = stored;
  for (auto& input : triggers) {
    auto kind = domain::trigger_type_from_str(input.type);
    if (!kind) {
      return std::unexpected(DomainError::invalid_item_state(kind.error()));
    }
    std::int32_t list_id = 0;
    if (input.id) {
      // Only this item's own trigger: another item's must not be rewritten by this save.
      auto own =
          std::find_if(stored.begin(), stored.end(), [&](const domain::Trigger& t) { return t.id == *input.id; });
      if (own == stored.end()) {
        return std::unexpected(infrastructure_error(sqlite::SqlError::not_found()));
      }
      // `own` points into `stored`, not into `candidates`, so it stays valid after this erase.
      std::erase_if(candidates, [&](const domain::Trigger& t) { return t.id == *input.id; });
      // The kind is the row's only column a save changes.
      if (own->kind != *kind) {
        KORVEL_CHECK(repos_.triggers.set_type(db, *input.id, *kind));
      }
      list_id = own->action_list_id;
    } else if (auto same = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const domain::Trigger& t) { return t.kind == *kind; });
               same != candidates.end()) {
      // The list id is read before the erase, which makes `same` invalid. The kinds already match,
      // so the trigger row needs no write.
      list_id = same->action_list_id;
      candidates.erase(same);
    } else {
      KORVEL_TRY(created, create_action_list(repos_.actions, db));
      // The trees were read before this list was made, so it has to be added by hand before the
      // save below works on it.
      trees.add_list(*created);
      KORVEL_TRY(inserted, repos_.triggers.insert(db, item_id, *created, *kind));
      list_id = inserted->action_list_id;
    }
    KORVEL_CHECK(save_action_tree(repos_.actions, db, std::move(input.actions), list_id, named, trees));
  }
  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> lists;
  // The rows go now, but their lists are only reported. An action in one of them may be named by
  // an event, and events are saved after the triggers.
  for (const auto& trigger : candidates) {
    ids.push_back(trigger.id);
    lists.push_back(trigger.action_list_id);
  }
  if (!ids.empty()) {
    KORVEL_CHECK(repos_.triggers.delete_many(db, ids));
  }
  return lists;
}

// Unlike triggers, events are matched by id alone: an input without an id always becomes a new
// event. With stored events 3 and 4, an input for 4 and one without an id update 4, insert one and
// remove 3.
Result<std::vector<std::int32_t>> ItemTransactions::save_events(DbConnection& db, std::int32_t item_id,
                                                                const std::vector<domain::Event>& stored,
                                                                std::vector<ItemEventInput> events,
                                                                const std::vector<std::int32_t>& named,
                                                                StoredActionTrees& trees) const {
  std::vector<domain::Event> candidates = stored;
  for (auto& input : events) {
    std::int32_t event_id = 0;
    std::int32_t list_id = 0;
    if (input.id) {
      // Checked against the events stored for this item, before anything is written for this
      // input.
      if (!holds_id(stored, *input.id)) {
        return std::unexpected(DomainError::event_not_found(*input.id));
      }
      std::erase_if(candidates, [&](const domain::Event& e) { return e.id == *input.id; });
      // Subscriptions are written anew below, one source per input subscription.
      KORVEL_CHECK(repos_.sources.delete_by_event(db, *input.id));
      KORVEL_TRY(updated, repos_.events.update(db, domain::EventChanges{*input.id, input.name, input.settings}));
      event_id = updated->id;
      // The list comes from the stored row, so an event keeps its action list whatever else the
      // save changes.
      list_id = updated->action_list_id;
    } else {
      KORVEL_TRY(created, create_action_list(repos_.actions, db));
      trees.add_list(*created);
      domain::NewEvent fresh;
      fresh.action_list_id = *created;
      fresh.item_id = item_id;
      fresh.name = input.name;
      fresh.settings = input.settings;
      KORVEL_TRY(inserted, repos_.events.insert(db, std::move(fresh)));
      event_id = inserted->id;
      list_id = inserted->action_list_id;
    }
    KORVEL_CHECK(save_action_tree(repos_.actions, db, std::move(input.actions), list_id, named, trees));
    // The sources need the event's id, so they follow the insert or update of its row.
    for (auto& subscription : input.subscriptions) {
      KORVEL_CHECK(repos_.sources.insert(
          db, domain::NewEventSource{event_id, std::move(subscription.group), std::move(subscription.type),
                                     std::move(subscription.settings)}));
    }
  }
  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> lists;
  for (const auto& event : candidates) {
    // The subscriptions of a dropped event are removed before the event row they belong to.
    KORVEL_CHECK(repos_.sources.delete_by_event(db, event.id));
    ids.push_back(event.id);
    lists.push_back(event.action_list_id);
  }
  if (!ids.empty()) {
    KORVEL_CHECK(repos_.events.delete_many(db, ids));
  }
  return lists;
}

// States are matched by id like events, and the result keeps the order of the input. That order
// counts, because the first saved state becomes current when the previous one is gone. Each part
// is either written or, for a state that was already stored, removed.
Result<std::vector<State>> ItemTransactions::save_states(DbConnection& db, std::int32_t item_id,
                                                         std::vector<StateInput> states) const {
  KORVEL_TRY(stored, repos_.states.list_ids_by_item(db, item_id));
  std::vector<std::int32_t> candidates = *stored;
  std::vector<State> saved;
  saved.reserve(states.size());
  for (auto& input : states) {
    // The lambda lets the update and the insert give one result, so a failure of either is handled
    // in one place.
    Result<State> row = [&]() -> Result<State> {
      if (input.id) {
        // Only this item's own state: another item's must not be moved or rewritten by this save.
        if (std::find(stored->begin(), stored->end(), *input.id) == stored->end()) {
          return std::unexpected(DomainError::state_not_found(*input.id));
        }
        std::erase(candidates, *input.id);
        return repos_.states.update(db, *input.id, item_id, input.uuid, input.name);
      }
      return repos_.states.insert(db, item_id, input.uuid, input.name);
    }();
    if (!row) {
      return std::unexpected(std::move(row.error()));
    }
    State state = std::move(*row);
    // A part the editor did not send is a part the state does not have: its row goes (a new state
    // has none), so that it reads back, and reaches devices, as null rather than as empty values.
    const bool stored_before = input.id.has_value();
    if (input.title) {
      KORVEL_TRY(title, repos_.titles.upsert(db, state.id, std::move(*input.title)));
      state.title = std::move(*title);
    } else if (stored_before) {
      KORVEL_CHECK(repos_.titles.remove(db, state.id));
    }
    if (input.icon) {
      domain::IconState icon = std::move(*input.icon);
      // The state's uuid names the imported file; only the strict uuid form can never reach outside
      // the files folder, whatever the editor sent.
      if (!support::is_canonical_uuid(state.uuid)) {
        return std::unexpected(DomainError::invalid_item_state(
            fmt::format("state uuid is not a lower-case hyphenated uuid: '{}'", state.uuid)));
      }
      // Adding 1 to the largest int32 would overflow, which is undefined for signed numbers. The
      // test comes before the import, so a refused version copies no file.
      if (icon.version == std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(DomainError::invalid_item_state("icon version has no successor"));
      }
      // The row keeps the path that the import returns, not the one the editor sent. The version
      // goes up with every save that sends an icon, even an unchanged one: 4 comes in and 5 is
      // stored.
      KORVEL_TRY(path, files_.import_icon(icon.path, state.uuid));
      icon.path = std::move(*path);
      icon.version += 1;
      KORVEL_TRY(stored_icon, repos_.icons.upsert(db, state.id, std::move(icon)));
      state.icon = std::move(*stored_icon);
    } else if (stored_before) {
      KORVEL_CHECK(repos_.icons.remove(db, state.id));
    }
    if (input.color) {
      KORVEL_TRY(color, repos_.colors.upsert(db, state.id, std::move(input.color->value)));
      state.color = std::move(*color);
    } else if (stored_before) {
      KORVEL_CHECK(repos_.colors.remove(db, state.id));
    }
    saved.push_back(std::move(state));
  }
  // If the current state is among those deleted, the item row still carries its snapshot until
  // save_item writes that row.
  if (!candidates.empty()) {
    KORVEL_CHECK(repos_.states.delete_many(db, candidates));
  }
  return saved;
}

Result<std::optional<domain::Item>> ItemTransactions::set_item_tx(DbConnection& db, ItemInput item) const {
  return save_item(db, std::move(item));
}

Result<std::optional<domain::Item>> ItemTransactions::copy_item_tx(DbConnection& db, ItemInput copy) const {
  // The cell must be free before the copy is inserted, or the insert would break the unique cell
  // index. An empty target cell is fine, so the returned flag is not looked at.
  KORVEL_CHECK(delete_at(db, copy.board_id, copy.row, copy.col));
  return save_item(db, std::move(copy));
}

// False means that the cell was empty and nothing was written. Otherwise the item's lists are
// looked up first, then the item goes, then the lists, which by then have no owner left.
Result<bool> ItemTransactions::delete_at(DbConnection& db, std::int32_t board_id, std::int32_t row,
                                         std::int32_t col) const {
  KORVEL_TRY(occupant, repos_.items.find_at(db, board_id, row, col));
  if (!*occupant) {
    return false;
  }
  KORVEL_TRY(lists, owned_action_lists(repos_.triggers, repos_.events, db, (*occupant)->id));
  KORVEL_TRY(deleted, repos_.items.delete_at(db, board_id, row, col));
  KORVEL_CHECK(delete_action_lists(repos_.actions, db, *lists));
  return *deleted;
}

Result<bool> ItemTransactions::delete_item_by_position_tx(DbConnection& db, std::int32_t board_id, std::int32_t row,
                                                          std::int32_t col) const {
  return delete_at(db, board_id, row, col);
}

// With A at (0, 1) and B at (2, 3), B is parked at (-1, -1), A moves to (2, 3) and B to (0, 1).
// When only one cell is filled, its item simply moves over and the other half of the result stays
// empty; two empty cells change nothing. Each update writes the state as well as the cell, so the
// state that was read is passed back unchanged.
Result<std::pair<std::optional<domain::Item>, std::optional<domain::Item>>> ItemTransactions::swap_items_tx(
    DbConnection& db, std::int32_t board_id, std::pair<std::int32_t, std::int32_t> first,
    std::pair<std::int32_t, std::int32_t> second) const {
  KORVEL_TRY(a, repos_.items.find_at(db, board_id, first.first, first.second));
  KORVEL_TRY(b, repos_.items.find_at(db, board_id, second.first, second.second));
  std::pair<std::optional<domain::Item>, std::optional<domain::Item>> moved;
  if (*a && *b) {
    // Parked first so that the unique cell index holds after every statement. The parking cell is
    // a free one off the grid: an item may already be stored at (-1, -1).
    std::int32_t park_col = -1;
    for (;;) {
      KORVEL_TRY(taken, repos_.items.find_at(db, board_id, -1, park_col));
      if (!*taken) break;
      // Tested before the decrement, which would overflow at the smallest int32. The search tries
      // columns -1, -2, -3 and so on in row -1.
      if (park_col == std::numeric_limits<std::int32_t>::min()) {
        return std::unexpected(DomainError::infrastructure("no free cell to park an item in"));
      }
      --park_col;
    }
    KORVEL_CHECK(repos_.items.update(db, (*b)->id, board_id, -1, park_col, (*b)->state));
  }
  if (*a) {
    KORVEL_TRY(to_second, repos_.items.update(db, (*a)->id, board_id, second.first, second.second, (*a)->state));
    moved.first = std::move(*to_second);
  }
  if (*b) {
    KORVEL_TRY(to_first, repos_.items.update(db, (*b)->id, board_id, first.first, first.second, (*b)->state));
    moved.second = std::move(*to_first);
  }
  return moved;
}

Result<std::optional<domain::Item>> ItemStateSteps::make_current(DbConnection& db, const ItemCell& item,
                                                                 std::int32_t state_id) const {
  // Asked with the item's id as well as the state's, so a state of another item counts as not
  // there.
  KORVEL_TRY(snapshot, find_state_snapshot(db, item.id, state_id));
  if (!*snapshot) {
    return std::nullopt;
  }
  KORVEL_TRY(written, write_current(db, item, std::move(*snapshot)));
  return std::optional<domain::Item>(std::move(*written));
}

// A missing item, an item without a current state and a missing next state all end in an empty
// result, with nothing written and `record` left untouched.
Result<std::optional<domain::Item>> ItemStateSteps::advance_state_tx(DbConnection& db, std::int32_t item_id,
                                                                       AdvanceRecord* record) const {
  KORVEL_TRY(item, find_item_cell(db, item_id));
  if (!*item || !(*item)->state_id) {
    return std::nullopt;
  }
  KORVEL_TRY(next, find_next_state_snapshot(db, item_id, *(*item)->state_id));
  if (!*next) {
    return std::nullopt;
  }
  std::optional<std::string>* kept = nullptr;
  if (record != nullptr) {
    // Kept before the write, so the cell still names the state being left.
    record->cell = **item;
    kept = &record->document;
  }
  KORVEL_TRY(written, write_current(db, **item, std::move(*next), kept));
  return std::optional<domain::Item>(std::move(*written));
}

// The current state is taken out before the draw, so a step that writes always changes the state.
// With states 4, 5 and 6 and 5 current, the draw is between 4 and 6.
Result<std::optional<domain::Item>> ItemStateSteps::random_state_tx(DbConnection& db, std::int32_t item_id) const {
  KORVEL_TRY(item, find_item_cell(db, item_id));
  if (!*item || !(*item)->state_id) {
    return std::nullopt;
  }
  KORVEL_TRY(candidates, list_item_state_ids(db, item_id));
  std::erase(*candidates, *(*item)->state_id);
  // An item whose only state is the current one has nothing to change to. Leaving here also keeps
  // a count of 0 from reaching `pick_`.
  if (candidates->empty()) {
    return std::nullopt;
  }
  // `pick_` may come from the caller, so a draw that is too high is held to the last entry: 9 out
  // of two candidates becomes index 1.
  const auto index = std::min(pick_(candidates->size()), candidates->size() - 1);
  return make_current(db, **item, (*candidates)[index]);
}

// The state is not compared with the current one, so setting the same state again writes it again
// and returns the item.
Result<std::optional<domain::Item>> ItemStateSteps::set_state_tx(DbConnection& db, std::int32_t item_id,
                                                                   std::int32_t state_id) const {
  // The state is looked for first: without it nothing is read or written.
  KORVEL_TRY(snapshot, find_state_snapshot(db, item_id, state_id));
  if (!*snapshot) {
    return std::nullopt;
  }
  KORVEL_TRY(item, find_item_cell(db, item_id));
  // An error here, not an empty result as in the other steps: the state was found under this item
  // id, so the item should be there too.
  if (!*item) {
    return std::unexpected(DomainError::item_not_found(item_id));
  }
  KORVEL_TRY(written, write_current(db, **item, std::move(*snapshot)));
  return std::optional<domain::Item>(std::move(*written));
}

}  // namespace korvel::persistence::transactions
