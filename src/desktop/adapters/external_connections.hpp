#pragma once
// The plugins' reported connection lists, over the process's connection store, telling the desktop
// window ("plugin:connections-updated", payload null) each time a stored list changes or goes. An
// unchanged list tells nothing. A failed emit is logged (WARN "Failed to emit Plugin connection
// update", target "desktop_lib::adapters::external_connections") and the store's answer stands.

#include <memory>
#include <string_view>
#include <vector>

#include "domain/external_connection_store.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/plugin_connections_port.hpp"

namespace korvel::desktop::adapters {

class ExternalConnectionsAdapter final : public domain::PluginConnectionsPort {
 public:
  ExternalConnectionsAdapter(std::shared_ptr<domain::ExternalConnectionStore> store,
                             std::shared_ptr<domain::FrontendEvents> frontend);

  std::vector<domain::ConnectionEntry> get(std::string_view plugin_id) const override;
  bool set(std::string_view plugin_id, std::vector<domain::ConnectionEntry> entries) override;
  bool remove(std::string_view plugin_id) override;

 private:
  bool announce_if(bool changed);

  std::shared_ptr<domain::ExternalConnectionStore> store_;
  std::shared_ptr<domain::FrontendEvents> frontend_;
};

}  // namespace korvel::desktop::adapters
