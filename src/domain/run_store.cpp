/*
 * Keeps values in one map under a three-part key, where readers share the lock and a writer holds
 * it alone. `get` copies the value before the lock is released, so a later `set` cannot change it.
 */
#include "domain/run_store.hpp"

#include <mutex>

namespace korvel::domain {

std::optional<ScalarValue> RunStore::get(std::string_view ns, std::string_view scope,
                                         std::string_view name) const {
  std::shared_lock lock(mutex_);
  const auto it = values_.find(TextKeyView<3>{ns, scope, name});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void RunStore::set(std::string_view ns, std::string_view scope, std::string_view name,
                   ScalarValue value) {
  std::unique_lock lock(mutex_);
  insert_or_replace(values_, {ns, scope, name}, std::move(value));
}

}  // namespace korvel::domain
