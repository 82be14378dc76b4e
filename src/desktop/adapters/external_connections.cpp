/*
 * Passes reads and writes on to the connection store. Both writes send the store's answer through
 * announce_if, which emits an event only when something changed.
 */
#include "desktop/adapters/external_connections.hpp"

#include <utility>

#include "support/log/log.hpp"

namespace korvel::desktop::adapters {

ExternalConnectionsAdapter::ExternalConnectionsAdapter(std::shared_ptr<domain::ExternalConnectionStore> store,
                                                       std::shared_ptr<domain::FrontendEvents> frontend)
    : store_(std::move(store)), frontend_(std::move(frontend)) {}

std::vector<domain::ConnectionEntry> ExternalConnectionsAdapter::get(std::string_view plugin_id) const {
  return store_->get(plugin_id);
}

bool ExternalConnectionsAdapter::set(std::string_view plugin_id, std::vector<domain::ConnectionEntry> entries) {
  return announce_if(store_->set(plugin_id, std::move(entries)));
}

bool ExternalConnectionsAdapter::remove(std::string_view plugin_id) { return announce_if(store_->remove(plugin_id)); }

// Gives back the store's answer even if the emit fails, since the change is already stored. The
// null payload names neither the plugin nor its entries.
bool ExternalConnectionsAdapter::announce_if(bool changed) {
  if (!changed) return false;
  if (auto emitted = frontend_->emit("plugin:connections-updated", domain::JsonValue()); !emitted) {
    KLOG(warn, "desktop_lib::adapters::external_connections", "Failed to emit Plugin connection update",
         {{"error", domain::emit_failure_text(emitted.error())}});
  }
  return true;
}

}  // namespace korvel::desktop::adapters
