/*
 * Reads and writes items and triggers by running catalogue statements and turning their rows into
 * domain records. Plain item reads fill only the item's own columns, while detail reads add
 * states, triggers, events and the action trees of the latter two. A single item gets its details
 * through one query per kind; a whole profile is read with one query per kind, and the records are
 * then sorted to their items in memory. Writes encode the state snapshot before touching the
 * database and return the row as a later read would show it.
 */
#include "persistence/repositories/item_repository.hpp"

#include <span>
#include <unordered_map>
#include <utility>

#include "persistence/repositories/loaders.hpp"
#include "persistence/repositories/mapped.hpp"
#include "persistence/sqlite/connection.hpp"
#include "persistence/state_document.hpp"
#include "persistence/statement/assembly.hpp"
#include "persistence/statement/catalogue/event.hpp"
#include "persistence/statement/catalogue/event_source.hpp"
#include "persistence/statement/catalogue/item.hpp"
#include "persistence/statement/catalogue/state.hpp"
#include "persistence/statement/catalogue/trigger.hpp"
#include "persistence/statement/run.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;

namespace {

// Fills the item's own columns only; states, triggers and events stay empty until a detail read
// adds them. It returns a plain Item, not a Result, so decoding the state has no way to fail the
// read from here.
domain::Item item_from_row(st::ItemRow row) {
  domain::Item item;
  item.id = row.id;
  item.board_id = row.board_id;
  item.row = row.row;
  item.col = row.col;
  item.state = decode_item_state(row.state);
  return item;
}

Result<std::optional<domain::Item>> find_item(sqlite::Connection& db, const st::Sql& sql) {
  return fetch_optional_as<st::RowFormat<st::ItemRow>>(db, sql, item_from_row);
}

// The action trees of the items' triggers and events, loaded together level by level for all of them.
Result<void> attach_action_trees(sqlite::Connection& db, std::span<domain::Item> items) {
  // Roots are gathered item by item, triggers before events, and the trees are handed out below in
  // the same order. For a first item with two triggers and one event and a second with one
  // trigger, positions 0 and 1 are the first item's triggers, 2 is its event and 3 is the second
  // item's trigger.
  std::vector<std::int32_t> roots;
  for (const domain::Item& item : items) {
    for (const domain::Trigger& trigger : item.triggers) {
      roots.push_back(trigger.action_list_id);
    }
    for (const domain::Event& event : item.events) {
      roots.push_back(event.action_list_id);
    }
  }
  if (roots.empty()) {
    return {};
  }
  auto trees = st::load_action_trees(db, roots);
  if (!trees) {
    return std::unexpected(std::move(trees.error()));
  }
  // Relies on one tree per root, in the order of the roots. This walk must mirror the collecting
  // loops exactly: a skipped record or swapped loops would give actions to the wrong owner without
  // any error.
  std::size_t next = 0;
  for (domain::Item& item : items) {
    for (domain::Trigger& trigger : item.triggers) {
      trigger.actions = std::move((*trees)[next++]);
    }
    for (domain::Event& event : item.events) {
      event.actions = std::move((*trees)[next++]);
    }
  }
  return {};
}

// The item with its states, triggers and item-bound events, the triggers' and events' action trees
// loaded together level by level.
Result<void> add_details(sqlite::Connection& db, domain::Item& item) {
  // All three lists are read before the item is changed, so a failure in one of these reads leaves
  // the item as it came in.
  auto states = load_states(db, item.id);
  if (!states) {
    return std::unexpected(std::move(states.error()));
  }
  auto triggers = st::fetch_all<st::RowFormat<st::TriggerRow>>(db, st::trigger::list_by_item(item.id));
  if (!triggers) {
    return std::unexpected(std::move(triggers.error()));
  }
  auto events = load_events(db, st::event::list_by_item(item.id));
  if (!events) {
    return std::unexpected(std::move(events.error()));
  }
  item.states = std::move(*states);
  item.triggers = st::triggers_from_rows(std::move(*triggers));
  item.events = std::move(*events);
  // Runs last because it takes the root ids from the triggers and events just stored in the item.
  // The single item is passed as a span of length one, so it shares the code of the profile read.
  // If this step fails the item already has its lists but no trees, and the callers here return
  // the error instead of the item.
  return attach_action_trees(db, std::span<domain::Item>(&item, 1));
}

// Hands each record to the item it belongs to; records of an item not in `index` (none, inside one
// read transaction) are dropped.
template <class Record, class Member, class Key>
void distribute(std::vector<Record> records, std::vector<domain::Item>& items,
                const std::unordered_map<std::int32_t, std::size_t>& index, Member member, Key key) {
  // Records are appended in the order they arrive, so each item's list keeps the order of the
  // query. The index holds positions in `items`, which must not be reordered or resized after the
  // index was built.
  for (Record& record : records) {
    auto found = index.find(key(record));
    if (found != index.end()) {
      (items[found->second].*member).push_back(std::move(record));
    }
  }
}

// Adds the details to the outcome of a plain lookup. A failed lookup and an absent item both pass
// through unchanged, so no detail query runs for them.
Result<std::optional<domain::Item>> assemble(sqlite::Connection& db, Result<std::optional<domain::Item>> found) {
  if (!found || !*found) {
    return found;
  }
  // The first dereference opens the Result, the second the optional; the item is then completed in
  // place inside `found`.
  auto added = add_details(db, **found);
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  return found;
}

}  // namespace

Result<std::optional<domain::Item>> SqliteItemRepository::find(domain::DbConnection& db, std::int32_t id) const {
  return find_item(db, st::item::find(id));
}

Result<std::optional<domain::Item>> SqliteItemRepository::find_at(domain::DbConnection& db, std::int32_t board_id,
                                                                  std::int32_t row, std::int32_t col) const {
  return find_item(db, st::item::find_at(board_id, row, col));
}

Result<std::optional<domain::Item>> SqliteItemRepository::find_details(domain::DbConnection& db,
                                                                       std::int32_t id) const {
  return assemble(db, find(db, id));
}

Result<std::optional<domain::Item>> SqliteItemRepository::find_details_at(domain::DbConnection& db,
                                                                          std::int32_t board_id, std::int32_t row,
                                                                          std::int32_t col) const {
  return assemble(db, find_at(db, board_id, row, col));
}

// Completes an item the caller already has, without reading its row again. The item's own columns
// are therefore returned as given, even if the stored row has changed since.
Result<domain::Item> SqliteItemRepository::load_details(domain::DbConnection& db, domain::Item item) const {
  auto added = add_details(db, item);
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  return item;
}

Result<domain::Item> SqliteItemRepository::insert(domain::DbConnection& db, domain::NewItem item) const {
  // Encoding comes first, so a snapshot that cannot be encoded is reported before any row is
  // written.
  auto state = encode_item_state(item.state);
  if (!state) {
    return std::unexpected(std::move(state.error()));
  }
  const st::Sql sql = st::item::insert(item.board_id, item.row, item.col, *state);
  auto id = st::insert_row(db, sql);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  // Every column was written: the row is the given values, its state as a read would decode it.
  domain::Item inserted;
  inserted.id = *id;
  inserted.board_id = item.board_id;
  inserted.row = item.row;
  inserted.col = item.col;
  // An absent state or one that survives the round trip is moved over without parsing; otherwise
  // the text just written is decoded, so the caller sees what a later find would return. The move
  // is possible here because the encoded text is already held separately.
  inserted.state = !item.state || reads_back_unchanged(*item.state) ? std::move(item.state) : decode_item_state(*state);
  return inserted;
}

// Replaces board, position and state together. Passing no state is itself a value to write, not a
// request to keep the stored one.
Result<domain::Item> SqliteItemRepository::update(domain::DbConnection& db, std::int32_t id, std::int32_t board_id,
                                                  std::int32_t row, std::int32_t col,
                                                  std::optional<domain::StateSnapshot> state) const {
  auto text = encode_item_state(state);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  auto changed = st::execute(db, st::item::update(id, board_id, row, col, *text));
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // The statement itself succeeds when no row has this id, so the count of changed rows is what
  // reveals a missing item.
  if (*changed == 0) {
    return std::unexpected(domain::DomainError::item_not_found(id));
  }
  // Every column was written: the row is the given values, its state as a read would decode it.
  domain::Item item;
  item.id = id;
  item.board_id = board_id;
  item.row = row;
  item.col = col;
  item.state = !state || reads_back_unchanged(*state) ? std::move(state) : decode_item_state(*text);
  return item;
}

// Changes only the state. The caller does not supply board and position, so unlike update this
// method has to read them back from the row.
Result<domain::Item> SqliteItemRepository::set_state(domain::DbConnection& db, std::int32_t id,
                                                     std::optional<domain::StateSnapshot> state) const {
  auto text = encode_item_state(state);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // A plain update and a read by id: an UPDATE ... RETURNING costs SQLite a temporary table.
  auto changed = st::execute(db, st::item::write_state(id, *text));
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  if (*changed == 0) {
    return std::unexpected(domain::DomainError::item_not_found(id));
  }
  const st::Sql read = st::item::find(id);
  // The write above has matched a row, yet this read still names item_not_found as its error for
  // an empty result. The write and the read are two statements, so they see one consistent row
  // only if nothing else can change it between them.
  auto row = st::fetch_one_or<st::RowFormat<st::ItemRow>>(db, read, domain::DomainError::item_not_found(id));
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  // The column now holds the document of `state`, which mostly reads back as `state` itself; only
  // a snapshot that would not survive the round trip unchanged is decoded again.
  domain::Item item;
  item.id = row->id;
  item.board_id = row->board_id;
  item.row = row->row;
  item.col = row->col;
  // Falls back on the text from the row just read, where insert and update decode the text they
  // encoded themselves.
  item.state = !state || reads_back_unchanged(*state) ? std::move(state) : decode_item_state(row->state);
  return item;
}

// Adds no not-found error of its own, unlike update and set_state; the caller gets the bool and
// decides what it means.
Result<bool> SqliteItemRepository::delete_at(domain::DbConnection& db, std::int32_t board_id, std::int32_t row,
                                             std::int32_t col) const {
  return execute_any(db, st::item::delete_at(board_id, row, col));
}

// Gives the items without their details, so empty lists of states, triggers or events here do not
// mean that the items have none.
Result<std::vector<domain::Item>> SqliteItemRepository::list_by_board(domain::DbConnection& db,
                                                                      std::int32_t board_id) const {
  return fetch_all_as<st::RowFormat<st::ItemRow>>(db, st::item::list_by_board(board_id), item_from_row);
}

// Builds the items of a profile with all their details, using five list queries and one joint load
// of the action trees, so the number of list queries does not grow with the number of items. The
// lists come from separate statements and match each other only if they run inside one read
// transaction.
Result<std::vector<domain::Item>> SqliteItemRepository::list_details_by_profile(domain::DbConnection& db,
                                                                                std::int32_t profile_id) const {
  auto items = fetch_all_as<st::RowFormat<st::ItemRow>>(db, st::item::list_by_profile(profile_id), item_from_row);
  if (!items) {
    return items;
  }
  auto states =
      fetch_all_as<st::RowFormat<st::StateJoinRow>>(db, st::state::list_by_profile(profile_id), state_from_join_row);
  if (!states) {
    return std::unexpected(std::move(states.error()));
  }
  auto triggers = st::fetch_all<st::RowFormat<st::TriggerRow>>(db, st::trigger::list_by_profile(profile_id));
  if (!triggers) {
    return std::unexpected(std::move(triggers.error()));
  }
  auto events = st::fetch_all<st::RowFormat<domain::Event>>(db, st::event::list_by_profile(profile_id));
  if (!events) {
    return std::unexpected(std::move(events.error()));
  }
  auto sources = st::fetch_all<st::RowFormat<domain::EventSource>>(db, st::event_source::list_by_profile(profile_id));
  if (!sources) {
    return std::unexpected(std::move(sources.error()));
  }

  // Each list is in ascending id, so handing the records out in turn keeps every item's own lists
  // in the order the item's detail read gives them.
  std::unordered_map<std::int32_t, std::size_t> item_index;
  // Maps an item id to its position in the list, so each record finds its owner by a hash lookup
  // instead of a scan over the items.
  item_index.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    item_index.emplace((*items)[i].id, i);
  }
  std::unordered_map<std::int32_t, std::size_t> event_index;
  event_index.reserve(events->size());
  for (std::size_t i = 0; i < events->size(); ++i) {
    event_index.emplace((*events)[i].id, i);
  }
  // Sources must reach their events before the events are moved into the items, because
  // event_index refers to positions in this list. A source whose event is not in the list is left
  // out.
  for (domain::EventSource& source : *sources) {
    auto found = event_index.find(source.event_id);
    if (found != event_index.end()) {
      (*events)[found->second].sources.push_back(std::move(source));
    }
  }
  for (domain::Event& event : *events) {
    event.actions.clear();
  }
  distribute(std::move(*states), *items, item_index, &domain::Item::states,
             [](const domain::State& state) { return state.item_id; });
  distribute(st::triggers_from_rows(std::move(*triggers)), *items, item_index, &domain::Item::triggers,
             [](const domain::Trigger& trigger) { return trigger.item_id; });
  // An event without an item gets the key 0, and it is dropped as long as no item has that id.
  distribute(std::move(*events), *items, item_index, &domain::Item::events,
             [](const domain::Event& event) { return event.item_id.value_or(0); });
  // Has to follow the distribution of triggers and events, since it reads their action list ids
  // from the items and stores the trees there.
  auto attached = attach_action_trees(db, *items);
  if (!attached) {
    return std::unexpected(std::move(attached.error()));
  }
  return items;
}

// The limit is handed to the statement, so the cut is made by the query and not on a list already
// loaded.
Result<std::vector<std::int32_t>> SqliteItemRepository::list_ids_by_board(domain::DbConnection& db,
                                                                          std::int32_t board_id,
                                                                          std::int64_t limit) const {
  return fetch_all_as<st::RowFormat<st::IdRow>>(db, st::item::ids_of_board(board_id, limit),
                                                [](st::IdRow row) { return row.id; });
}

// Returns the count of the executed statement; ids that match no row are not reported as an error
// here.
Result<std::uint64_t> SqliteItemRepository::delete_many(domain::DbConnection& db,
                                                        std::span<const std::int32_t> ids) const {
  return st::execute(db, st::item::delete_many(ids));
}

// ---- triggers ----

namespace {

// A row this program wrote always names a kind; the one it just wrote cannot read as unknown.
Result<domain::Trigger> one_trigger(sqlite::Connection& db, const st::Sql& sql) {
  // Used for statements that hand back the trigger they touched; fetch_one, unlike fetch_optional,
  // leaves no empty result to handle here.
  auto row = st::fetch_one<st::RowFormat<st::TriggerRow>>(db, sql);
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  // The conversion yields nothing when the row's kind is unknown. That is an error here, because
  // the caller has asked for exactly this trigger.
  auto trigger = st::trigger_from_row(std::move(*row));
  if (!trigger) {
    return std::unexpected(infrastructure_error(sqlite::SqlError::decode("unknown trigger kind")));
  }
  return std::move(*trigger);
}

}  // namespace

// The triggers come without their action trees; only the item detail reads load those.
Result<std::vector<domain::Trigger>> SqliteTriggerRepository::list_by_item(domain::DbConnection& db,
                                                                           std::int32_t item_id) const {
  auto rows = st::fetch_all<st::RowFormat<st::TriggerRow>>(db, st::trigger::list_by_item(item_id));
  if (!rows) {
    return std::unexpected(std::move(rows.error()));
  }
  return st::triggers_from_rows(std::move(*rows));
}

Result<domain::Trigger> SqliteTriggerRepository::insert(domain::DbConnection& db, std::int32_t item_id,
                                                        std::int32_t action_list_id, domain::TriggerType kind) const {
  const st::Sql sql = st::trigger::insert(item_id, action_list_id, kind);
  auto id = st::insert_row(db, sql);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  // Built from the arguments and the new id, with no second read. The actions stay empty, as this
  // method does not look into the action list.
  return domain::Trigger{.id = *id, .action_list_id = action_list_id, .item_id = item_id, .kind = kind};
}

// The returned trigger comes from the row the statement gives back, so its item and action list
// are the stored ones.
Result<domain::Trigger> SqliteTriggerRepository::set_type(domain::DbConnection& db, std::int32_t id,
                                                          domain::TriggerType kind) const {
  return one_trigger(db, st::trigger::set_type(id, kind));
}

Result<std::uint64_t> SqliteTriggerRepository::delete_many(domain::DbConnection& db,
                                                           std::span<const std::int32_t> ids) const {
  return st::execute(db, st::trigger::delete_many(ids));
}

Result<std::uint64_t> SqliteTriggerRepository::delete_by_item(domain::DbConnection& db, std::int32_t item_id) const {
  return st::execute(db, st::trigger::delete_by_item(item_id));
}

Result<std::optional<domain::Trigger>> SqliteTriggerRepository::find_by_action_list(domain::DbConnection& db,
                                                                                    std::int32_t action_list_id) const {
  auto row = st::fetch_optional<st::RowFormat<st::TriggerRow>>(db, st::trigger::find_by_action_list(action_list_id));
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  if (!*row) {
    return std::optional<domain::Trigger>();
  }
  // A row with an unknown kind converts to an empty optional, so the caller sees it as no trigger
  // at all, whereas set_type reports the same case as an error.
  return st::trigger_from_row(std::move(**row));
}

// Takes the ids straight from the rows without converting them to triggers, so a row whose kind is
// unknown still contributes its action list. There is one entry per row, and repeated ids are not
// merged.
Result<std::vector<std::int32_t>> SqliteTriggerRepository::list_action_lists_by_board(domain::DbConnection& db,
                                                                                      std::int32_t board_id) const {
  auto rows = st::fetch_all<st::RowFormat<st::TriggerRow>>(db, st::trigger::list_by_board(board_id));
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::int32_t> lists;
  lists.reserve(rows->size());
  for (const st::TriggerRow& row : *rows) lists.push_back(row.action_list_id);
  return lists;
}

Result<std::vector<std::int32_t>> SqliteTriggerRepository::list_action_lists_by_items(
    domain::DbConnection& db, std::span<const std::int32_t> item_ids) const {
  // The mapper picks the one column needed, so no trigger records are built on the way.
  return fetch_all_as<st::RowFormat<st::TriggerRow>>(db, st::trigger::list_by_items(item_ids),
                                                     [](const st::TriggerRow& row) { return row.action_list_id; });
}

// Like the board version, this works on raw rows. The result can therefore hold more entries than
// list_by_item has triggers, if the conversion there leaves some rows out.
Result<std::vector<std::int32_t>> SqliteTriggerRepository::list_action_lists_by_item(domain::DbConnection& db,
                                                                                     std::int32_t item_id) const {
  auto rows = st::fetch_all<st::RowFormat<st::TriggerRow>>(db, st::trigger::list_by_item(item_id));
  if (!rows) {
    return std::unexpected(std::move(rows.error()));
  }
  std::vector<std::int32_t> lists;
  lists.reserve(rows->size());
  for (const st::TriggerRow& row : *rows) lists.push_back(row.action_list_id);
  return lists;
}

}  // namespace korvel::persistence
