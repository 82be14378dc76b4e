/*
 * Keeps one JSON value per plugin id and key behind a shared mutex: lookups may overlap, while set
 * and clear run alone.
 */
#include "domain/variable_store.hpp"

#include <mutex>

namespace korvel::domain {

std::optional<JsonValue> VariableStore::get(std::string_view plugin_id, std::string_view key) const {
  std::shared_lock lock(mutex_);
  const auto it = values_.find(TextKeyView<2>{plugin_id, key});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void VariableStore::set(std::string_view plugin_id, std::string_view key, JsonValue value) {
  std::unique_lock lock(mutex_);
  insert_or_replace(values_, {plugin_id, key}, std::move(value));
}

void VariableStore::clear(std::string_view plugin_id) {
  std::unique_lock lock(mutex_);
  // Tests every entry, since the map hashes both texts together and cannot look up by plugin id
  // alone.
  std::erase_if(values_, [&](const auto& entry) { return entry.first.parts[0] == plugin_id; });
}

}  // namespace korvel::domain
