#pragma once
// The items of a board's grid: saving a whole item from the editor, copying one into another cell,
// swapping two cells, reading and emptying a cell. Each edit is one transaction followed by its
// announcements; usage is counted only once the transaction has committed. Callers hold the
// service's asynchronous mutex for a whole operation; an announcement never fails it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/notifier.hpp"
#include "domain/entities/deck.hpp"
#include "domain/item_input.hpp"
#include "domain/ports/item_writes.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/result.hpp"
#include "domain/usage_event.hpp"

namespace korvel::application::services {

// What saving the record counts, in order: the new item, then per trigger its new actions (depth
// first, an action before its children), then per event: the new event, its new actions and its new
// subscriptions.
std::vector<domain::UsageEvent> usage_of_item(const domain::ItemInput& item);

// The record that saves a copy of `source` in (row, col) of its board: nothing carries an id, every
// state and action gets a fresh uuid, and the copied events are enabled and in no group (the save
// creates them so).
domain::ItemInput copy_of_item(const domain::Item& source, std::int32_t row, std::int32_t col);

class ItemService {
 public:
  ItemService(std::shared_ptr<const domain::ItemRepository> items, std::shared_ptr<domain::ReadConnections> reads,
              std::shared_ptr<domain::ItemWrites> writes, std::shared_ptr<domain::UsagePort> usage,
              Notifier notifier, std::shared_ptr<const domain::VariableRepository> variables);
  ItemService(const ItemService&) = delete;
  ItemService& operator=(const ItemService&) = delete;

  // Announces the item's current state when it has one. A set-variable action whose value the
  // variable it names cannot hold refuses the whole save before anything is written
  // (InvalidVariableValue naming the variable).
  boost::asio::awaitable<domain::Result<void>> set_item(domain::ItemInput item);
  // ItemNotFound before anything is written when no item has the id.
  boost::asio::awaitable<domain::Result<void>> copy_item(std::int32_t id, std::int32_t row, std::int32_t col);
  // Announces the second cell first, then the first: the item now there, or the cell's deletion.
  boost::asio::awaitable<domain::Result<void>> swap_items(std::int32_t board_id, domain::Cell first,
                                                          domain::Cell second);
  // The whole item; none for an empty cell.
  boost::asio::awaitable<domain::Result<std::optional<domain::Item>>> get_item_by_position(std::int32_t board_id,
                                                                                          std::int32_t row,
                                                                                          std::int32_t col);
  // Whether an item was deleted; its deletion is announced.
  boost::asio::awaitable<domain::Result<bool>> delete_item_by_position(std::int32_t board_id, std::int32_t row,
                                                                       std::int32_t col);

 private:
  boost::asio::awaitable<void> announce_cell(std::int32_t board_id, domain::Cell cell,
                                             const std::optional<domain::Item>& item) const;

  std::shared_ptr<const domain::ItemRepository> items_;
  std::shared_ptr<domain::ReadConnections> reads_;
  std::shared_ptr<domain::ItemWrites> writes_;
  std::shared_ptr<domain::UsagePort> usage_;
  Notifier notifier_;
  std::shared_ptr<const domain::VariableRepository> variables_;
};

}  // namespace korvel::application::services
