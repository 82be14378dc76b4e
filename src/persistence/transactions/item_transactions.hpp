#pragma once
// The item transactions: saving a whole item over what is stored, copying, swapping and deleting the
// items of cells, and the steps that change an item's current state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/item_input.hpp"
#include "domain/ports/file_store.hpp"
#include "domain/ports/repositories/event_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/ports/repositories/state_repository.hpp"
#include "domain/result.hpp"
#include "domain/state.hpp"
#include "persistence/repositories/item_state_rows.hpp"
#include "persistence/transactions/action_tree.hpp"
#include "persistence/transactions/event_transactions.hpp"

namespace korvel::persistence::transactions {

using domain::ItemEventInput;
using domain::ItemInput;
using domain::StateInput;
using domain::TriggerInput;

struct ItemRepositories {
  const domain::ItemRepository& items;
  const domain::StateRepository& states;
  const domain::TriggerRepository& triggers;
  const domain::EventRepository& events;
  const domain::EventSourceRepository& sources;
  ActionRepositories actions;
  const domain::TitleRepository& titles;
  const domain::IconRepository& icons;
  const domain::ColorRepository& colors;
};

// The action lists the item's triggers (whatever their stored kind) and item-bound events own: the
// schema's cascades remove those rows with the item, but not the lists.
domain::Result<std::vector<std::int32_t>> owned_action_lists(const domain::TriggerRepository& triggers,
                                                             const domain::EventRepository& events,
                                                             domain::DbConnection& db, std::int32_t item_id);

// The item whose current state changed, as it is broadcast: its id, its cell and the state, which is
// there; its states, triggers and events are left empty. The item saves and the state steps give it.
domain::Item changed_item(const ItemCell& cell, domain::StateSnapshot state);

// An index below `count`; the random state step draws with it.
using PickIndex = std::function<std::size_t(std::size_t count)>;

// What an advance read and wrote: the item's cell as read (with the state it left) and the document
// it wrote into the state column.
struct AdvanceRecord {
  ItemCell cell{};
  std::optional<std::string> document{};
};

// The steps that change an item's current state. They read the item's cell with the id in its state
// document, then only the state they make current (the random step lists the ids of the item's
// states first), and write only the item's state column.
class ItemStateSteps {
 public:
  // `pick` defaults to the calling thread's random generator.
  explicit ItemStateSteps(PickIndex pick = {});

  // Nothing when the item, its current state or a fitting state is missing.
  // `record`, when given, is filled when the step wrote.
  domain::Result<std::optional<domain::Item>> advance_state_tx(domain::DbConnection& db, std::int32_t item_id,
                                                               AdvanceRecord* record = nullptr) const;
  domain::Result<std::optional<domain::Item>> random_state_tx(domain::DbConnection& db, std::int32_t item_id) const;
  domain::Result<std::optional<domain::Item>> set_state_tx(domain::DbConnection& db, std::int32_t item_id,
                                                           std::int32_t state_id) const;

 private:
  // Makes the item's state of that id current; nothing when the item has no such state.
  domain::Result<std::optional<domain::Item>> make_current(domain::DbConnection& db, const ItemCell& item,
                                                           std::int32_t state_id) const;

  PickIndex pick_;
};

class ItemTransactions {
 public:
  ItemTransactions(ItemRepositories repos, domain::FileStore& files);

  // Writes the item over what is stored. States and triggers named by id must be this item's own
  // (StateNotFound / "Record not found" otherwise), as must events (EventNotFound), so that one item's
  // save never rewrites another item. The current state stays when it survived, else the first
  // state becomes current; none when the item ends without states.
  domain::Result<std::optional<domain::Item>> save_item(domain::DbConnection& db, ItemInput item) const;
  domain::Result<std::optional<domain::Item>> set_item_tx(domain::DbConnection& db, ItemInput item) const;
  // Clears the copy's target cell, then saves the copy (which carries no ids) there.
  domain::Result<std::optional<domain::Item>> copy_item_tx(domain::DbConnection& db, ItemInput copy) const;
  // The item now in the second cell (from the first) and the one now in the first (from the second).
  domain::Result<std::pair<std::optional<domain::Item>, std::optional<domain::Item>>> swap_items_tx(
      domain::DbConnection& db, std::int32_t board_id, std::pair<std::int32_t, std::int32_t> first,
      std::pair<std::int32_t, std::int32_t> second) const;
  // Deletes the cell's item with its triggers' and events' action trees.
  domain::Result<bool> delete_item_by_position_tx(domain::DbConnection& db, std::int32_t board_id, std::int32_t row,
                                                  std::int32_t col) const;

 private:
  // Each returns the action lists of the owners it dropped, for deletion once all trees are saved.
  domain::Result<std::vector<std::int32_t>> save_triggers(domain::DbConnection& db, std::int32_t item_id,
                                                          const std::vector<domain::Trigger>& stored,
                                                          std::vector<TriggerInput> triggers,
                                                          const std::vector<std::int32_t>& named,
                                                          StoredActionTrees& trees) const;
  domain::Result<std::vector<std::int32_t>> save_events(domain::DbConnection& db, std::int32_t item_id,
                                                        const std::vector<domain::Event>& stored,
                                                        std::vector<ItemEventInput> events,
                                                        const std::vector<std::int32_t>& named,
                                                        StoredActionTrees& trees) const;
  domain::Result<std::vector<domain::State>> save_states(domain::DbConnection& db, std::int32_t item_id,
                                                         std::vector<StateInput> states) const;
  domain::Result<bool> delete_at(domain::DbConnection& db, std::int32_t board_id, std::int32_t row,
                                 std::int32_t col) const;

  ItemRepositories repos_;
  domain::FileStore& files_;
};

}  // namespace korvel::persistence::transactions
