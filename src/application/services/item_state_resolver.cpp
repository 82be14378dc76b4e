/*
 * Looks up a run's item by id and turns one field of its state into a scalar value. resolve checks
 * the id, loads the item through the read connections and hands it to value_of, which picks the
 * field by key. The caller gets the same empty answer for a bad id, a failed read, an unknown key
 * and an unset field.
 */
#include "application/services/item_state_resolver.hpp"

#include <limits>
#include <string>
#include <utility>

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::ScalarValue;

namespace {

std::optional<ScalarValue> value_of(const domain::Item& item, std::string_view key) {
  if (!item.state) return std::nullopt;
  if (key == "state") {
    if (!item.state->uuid) return std::nullopt;
    return ScalarValue(*item.state->uuid);
  }
  if (key == "title") {
    // The title and its text are separately optional, so both are checked before the dereference.
    if (!item.state->title || !item.state->title->value) return std::nullopt;
    return ScalarValue(*item.state->title->value);
  }
  return std::nullopt;
}

}  // namespace

ItemStateResolver::ItemStateResolver(std::shared_ptr<const domain::ItemRepository> items,
                                     std::shared_ptr<domain::ReadConnections> reads)
    : items_(std::move(items)), reads_(std::move(reads)) {}

awaitable<std::optional<ScalarValue>> ItemStateResolver::resolve(std::optional<std::uint32_t> item_id,
                                                                 const domain::SourceRef& source) {
  // Ids the database hands out fit a signed 32-bit value; a larger one names no item.
  if (!item_id || *item_id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    co_return std::nullopt;
  }
  // The largest id that gets here is 2147483647, so the cast keeps its value.
  const auto id = static_cast<std::int32_t>(*item_id);
  auto read = [items = items_, id](domain::DbConnection& db) { return items->find(db, id); };
  auto item = co_await domain::read_with<std::optional<domain::Item>>(*reads_, std::move(read));
  // The outer check covers a failed read, the inner one an id that no item has.
  if (!item || !*item) co_return std::nullopt;
  co_return value_of(**item, source.key);
}

}  // namespace korvel::application::services
