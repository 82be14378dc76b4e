/*
 * Keeps each plugin's connection list in one map behind a shared mutex, so that reads can overlap
 * while a write runs alone. Readers get copies and hold nothing inside the map once the lock is
 * released. Empty lists are not stored: an absent entry stands for them.
 */
#include "domain/external_connection_store.hpp"

#include <mutex>
#include <utility>

namespace korvel::domain {

std::vector<ConnectionEntry> ExternalConnectionStore::get(std::string_view plugin_id) const {
  std::shared_lock lock(mutex_);
  const auto it = lists_.find(plugin_id);
  if (it == lists_.end()) return {};
  return it->second;
}

bool ExternalConnectionStore::set(std::string_view plugin_id, std::vector<ConnectionEntry> entries) {
  std::unique_lock lock(mutex_);
  const auto it = lists_.find(plugin_id);
  if (entries.empty()) {
    if (it == lists_.end()) return false;
    lists_.erase(it);
    return true;
  }
  if (it == lists_.end()) {
    lists_.emplace(std::string(plugin_id), std::move(entries));
    return true;
  }
  // Must come before the move, which takes the contents out of entries.
  const bool changed = it->second != entries;
  it->second = std::move(entries);
  return changed;
}

bool ExternalConnectionStore::remove(std::string_view plugin_id) {
  std::unique_lock lock(mutex_);
  const auto it = lists_.find(plugin_id);
  if (it == lists_.end()) return false;
  lists_.erase(it);
  return true;
}

}  // namespace korvel::domain
