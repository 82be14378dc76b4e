#pragma once
// The outside world as the application sees it: one implementation of each port, chosen by the
// desktop set-up and handed to the service container, which passes each on to the services that use
// it. Every member is shared by all its holders and may be called from any worker thread.

#include <memory>

#include "application/services/hotkey_service.hpp"
#include "domain/ports/audio_player.hpp"
#include "domain/ports/client_presence.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/file_store.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_options_port.hpp"
#include "domain/ports/plugin_query_port.hpp"
#include "domain/ports/selection_port.hpp"
#include "domain/ports/system_query.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/variable_store.hpp"

namespace korvel::application {

struct AppPorts {
  std::shared_ptr<domain::FileStore> file_store;
  std::shared_ptr<domain::SelectionPort> selection;
  std::shared_ptr<domain::EventBroadcaster> broadcaster;
  std::shared_ptr<domain::ClientPresence> presence;
  std::shared_ptr<domain::AudioPlayer> audio;
  std::shared_ptr<domain::SystemQuery> system_query;
  std::shared_ptr<domain::PluginQueryPort> plugin_query;
  std::shared_ptr<domain::PluginOptionsPort> plugin_options;
  std::shared_ptr<domain::PluginActionPort> plugin_actions;
  std::shared_ptr<domain::PluginCatalog> plugin_catalog;
  std::shared_ptr<domain::VariableStore> variable_store;
  std::shared_ptr<services::HotkeyService> hotkeys;
  std::shared_ptr<domain::UsagePort> usage;
  // The desktop window's events; none without a window.
  std::shared_ptr<domain::FrontendEvents> frontend;
};

}  // namespace korvel::application
