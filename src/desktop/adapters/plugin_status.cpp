/*
 * Keeps the last report of each plugin in a map guarded by a mutex and emits an event when a
 * report differs from the one before.
 */
#include "desktop/adapters/plugin_status.hpp"

#include "support/log/log.hpp"

namespace korvel::desktop::adapters {

domain::PluginStatusRecord PluginStatusStore::status(std::string_view plugin_id) const {
  std::lock_guard lock(mutex_);
  auto found = reports_.find(plugin_id);
  // A plugin that has not reported yet gets a default record, not an error.
  if (found == reports_.end()) return domain::PluginStatusRecord{};
  return found->second;
}

void PluginStatusStore::update(std::string_view plugin_id, domain::PluginStatusRecord report) {
  // Stays true for a plugin's first report, even one equal to the default record.
  bool changed = true;
  {
    std::lock_guard lock(mutex_);
    auto found = reports_.find(plugin_id);
    if (found == reports_.end()) {
      reports_.emplace(std::string(plugin_id), std::move(report));
    } else {
      // Compared before the move below empties `report`.
      changed = !(found->second == report);
      found->second = std::move(report);
    }
  }
  if (!changed) return;
  // Emitted after the lock is let go, so a listener may call status() without blocking on it.
  if (auto emitted = frontend_->emit("plugin:status-updated", domain::JsonValue()); !emitted) {
    KLOG(warn, "desktop_lib::adapters::plugin_status", "Failed to emit Plugin status update",
         {{"error", domain::emit_failure_text(emitted.error())}});
  }
}

}  // namespace korvel::desktop::adapters
