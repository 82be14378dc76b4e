/*
 * Saves, copies, swaps, reads and deletes the items on a board's cells, and announces what
 * changed. Each changing method follows the same order: prepare the input, run the write, and only
 * after it succeeded record usage or notify, so a failed write is never announced. Reads go
 * through the read connections instead. The free functions prepare data: one lists what a save
 * would newly create, the other turns a stored item into input for a new one. In both, a missing
 * id marks a record that does not exist yet.
 */
#include "application/services/item_service.hpp"

#include <string>
#include <utility>

#include "application/services/set_variable_check.hpp"
#include "domain/enumerations.hpp"
#include "support/try.hpp"
#include "support/uuid.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DomainError;
using domain::EditedAction;
using domain::Item;
using domain::Result;
using domain::UsageEvent;
using domain::UsageEventKind;

namespace {

// Walks the action tree depth first, parents before children. Children are visited even below an
// action that has an id, because new ones can be added to an existing parent: a saved action with
// two new children gives two events.
void count_new_actions(const std::vector<EditedAction>& actions, std::vector<UsageEvent>& out) {
  for (const auto& action : actions) {
    if (!action.id) out.push_back(UsageEvent{UsageEventKind::ActionAdded, action.group + "." + action.kind});
    for (const auto& [role, children] : action.children) count_new_actions(children, out);
  }
}

// Copies the tree at every depth, keeping roles, settings and the enabled flag. Each action loses
// its database id and gets a new UUID, so the copy shares no identity with its source.
std::vector<EditedAction> fresh_copies(const std::vector<domain::Action>& actions) {
  std::vector<EditedAction> copies;
  copies.reserve(actions.size());
  for (const auto& action : actions) {
    EditedAction copy{std::nullopt, support::new_uuid_v4(), action.kind, action.group, action.settings,
                      action.enabled, {}};
    for (const auto& [role, children] : action.children) copy.children.emplace(role, fresh_copies(children));
    copies.push_back(std::move(copy));
  }
  return copies;
}

// The conversion checks no range: a negative value would wrap, -1 becoming 4294967295.
std::uint32_t announced(std::int32_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

// Triggers and states are not counted themselves, only the actions inside triggers. A new item
// with one new event that holds one new action and one new subscription gives four entries, in the
// order ItemCreated, EventCreated, ActionAdded, EventSourceAdded.
std::vector<UsageEvent> usage_of_item(const domain::ItemInput& item) {
  std::vector<UsageEvent> events;
  if (!item.id) events.push_back(UsageEvent{UsageEventKind::ItemCreated});
  for (const auto& trigger : item.triggers) count_new_actions(trigger.actions, events);
  for (const auto& event : item.events) {
    if (!event.id) events.push_back(UsageEvent{UsageEventKind::EventCreated});
    count_new_actions(event.actions, events);
    for (const auto& subscription : event.subscriptions) {
      if (!subscription.id) {
        events.push_back(UsageEvent{UsageEventKind::EventSourceAdded, subscription.group + "." + subscription.type});
      }
    }
  }
  return events;
}

// The copy stays on the source's board and takes only its cell from the arguments. Identity is
// dropped at each level, so saving the result cannot address the source's own rows.
domain::ItemInput copy_of_item(const Item& source, std::int32_t row, std::int32_t col) {
  domain::ItemInput copy;
  copy.board_id = source.board_id;
  copy.row = row;
  copy.col = col;
  for (const auto& state : source.states) {
    domain::StateInput input{std::nullopt, support::new_uuid_v4(), state.name, state.title, state.icon, state.color};
    // The icon was copied whole and brings its own id along, which has to go like the others.
    if (input.icon) input.icon->id.reset();
    copy.states.push_back(std::move(input));
  }
  for (const auto& trigger : source.triggers) {
    copy.triggers.push_back(
        domain::TriggerInput{std::nullopt, std::string(domain::as_str(trigger.kind)), fresh_copies(trigger.actions)});
  }
  for (const auto& event : source.events) {
    // The braces in fourth place leave the subscriptions empty; the loop below fills them from the
    // event's sources.
    domain::ItemEventInput input{std::nullopt, event.name, event.settings, {}, fresh_copies(event.actions)};
    for (const auto& source_row : event.sources) {
      input.subscriptions.push_back(
          domain::EventSourceInput{std::nullopt, source_row.group, source_row.type, source_row.settings});
    }
    copy.events.push_back(std::move(input));
  }
  return copy;
}

// The usage port must not be null: set_item calls it without a check.
ItemService::ItemService(std::shared_ptr<const domain::ItemRepository> items,
                         std::shared_ptr<domain::ReadConnections> reads, std::shared_ptr<domain::ItemWrites> writes,
                         std::shared_ptr<domain::UsagePort> usage, Notifier notifier,
                         std::shared_ptr<const domain::VariableRepository> variables)
    : items_(std::move(items)),
      reads_(std::move(reads)),
      writes_(std::move(writes)),
      usage_(std::move(usage)),
      notifier_(std::move(notifier)),
      variables_(std::move(variables)) {}

awaitable<Result<void>> ItemService::set_item(domain::ItemInput item) {
  std::vector<SetVariableLiteral> literals;
  // Gathers the literals of all triggers and events in one list, so a single check covers the
  // whole item. This has to happen before the save, which moves the item away.
  const auto add_literals_of = [&literals](const std::vector<EditedAction>& actions) {
    for (SetVariableLiteral& literal : collect_set_variable_literals(actions)) literals.push_back(std::move(literal));
  };
  for (const auto& trigger : item.triggers) add_literals_of(trigger.actions);
  for (const auto& event : item.events) add_literals_of(event.actions);
  // Counted from the record as sent: the save gives the new rows ids.
  std::vector<UsageEvent> usage = usage_of_item(item);
  KORVEL_CO_TRY(saved, writes_->set_item(std::move(item), set_variable_check(variables_, std::move(literals))));
  // Reached only when the save succeeded, so rejected items leave no usage behind.
  for (auto& event : usage) usage_->record(std::move(event));
  // Two conditions: the write returned an item, and that item has a state. Otherwise the save
  // still succeeds, without a notification.
  if (*saved && (*saved)->state) co_await notifier_.item_state_changed(**saved);
  co_return Result<void>{};
}

awaitable<Result<void>> ItemService::copy_item(std::int32_t id, std::int32_t row, std::int32_t col) {
  // The lambda owns a share of the repository and a copy of the id, so it does not rely on this
  // object.
  auto read = [items = items_, id](domain::DbConnection& db) { return items->find_details(db, id); };
  KORVEL_CO_TRY(source, co_await domain::read_with<std::optional<Item>>(*reads_, std::move(read)));
  // A read that worked but found nothing is an error here, since there is nothing to copy.
  if (!*source) co_return std::unexpected(DomainError::item_not_found(id));
  // Unlike set_item, a copy records no usage events.
  KORVEL_CO_TRY(saved, writes_->copy_item(copy_of_item(**source, row, col)));
  if (*saved && (*saved)->state) co_await notifier_.item_state_changed(**saved);
  co_return Result<void>{};
}

// Describes a cell by what it holds now: an occupied one is announced through its item, an empty
// one as a deletion. The cell's coordinates are used only in the second case.
awaitable<void> ItemService::announce_cell(std::int32_t board_id, domain::Cell cell,
                                           const std::optional<Item>& item) const {
  if (item) {
    co_await notifier_.item_state_changed(*item);
  } else {
    co_await notifier_.item_deleted(announced(board_id), announced(cell.row), announced(cell.col));
  }
}

// Announces both cells after the swap, the second one first. If an item moves from (0,1) to an
// empty (2,3), its arrival at (2,3) is announced before the deletion at (0,1); if both cells were
// filled, two state changes go out.
awaitable<Result<void>> ItemService::swap_items(std::int32_t board_id, domain::Cell first, domain::Cell second) {
  KORVEL_CO_TRY(swapped, writes_->swap_items(board_id, first, second));
  co_await announce_cell(board_id, second, swapped->in_second);
  co_await announce_cell(board_id, first, swapped->in_first);
  co_return Result<void>{};
}

awaitable<Result<std::optional<Item>>> ItemService::get_item_by_position(std::int32_t board_id, std::int32_t row,
                                                                         std::int32_t col) {
  auto read = [items = items_, board_id, row, col](domain::DbConnection& db) {
    return items->find_details_at(db, board_id, row, col);
  };
  co_return co_await domain::read_with<std::optional<Item>>(*reads_, std::move(read));
}

// An empty cell is not an error: the answer is then false and nothing is announced.
awaitable<Result<bool>> ItemService::delete_item_by_position(std::int32_t board_id, std::int32_t row,
                                                             std::int32_t col) {
  KORVEL_CO_TRY(deleted, writes_->delete_item_by_position(board_id, row, col));
  if (*deleted) co_await notifier_.item_deleted(announced(board_id), announced(row), announced(col));
  co_return *deleted;
}

}  // namespace korvel::application::services
