#pragma once
// The real parts behind what runs and the compiler reach: the plugin catalog as their declarations,
// and the one record of services that all runs share, built from the program's own services.

#include <memory>
#include <vector>

#include "application/action_service/interpreter/interpreter.hpp"
#include "application/action_service/plugin_declarations.hpp"
#include "application/action_service/run_ports.hpp"
#include "application/notifier.hpp"
#include "application/services/hotkey_service.hpp"
#include "application/services/value_resolver.hpp"
#include "application/services/variable_service.hpp"
#include "domain/ports/audio_player.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/item_state_transitions.hpp"
#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/usage_port.hpp"

namespace korvel::application::action_service {

// The plugin catalog's declarations; every read takes the catalog's current snapshot, which stays as
// it was while the catalog is rebuilt.
class CatalogDeclarations final : public PluginDeclarations {
 public:
  explicit CatalogDeclarations(std::shared_ptr<const domain::PluginCatalog> catalog);
  domain::Result<std::shared_ptr<const std::vector<domain::CatalogPlugin>>> plugins() const override;

 private:
  std::shared_ptr<const domain::PluginCatalog> catalog_;
};

// What the runs share, from the program's services. Every member must be set, except `timer`.
struct RunParts {
  std::shared_ptr<domain::ItemStateTransitions> states;
  std::shared_ptr<domain::AudioPlayer> audio;
  std::shared_ptr<services::HotkeyService> hotkeys;
  std::shared_ptr<const services::ValueResolverRegistry> resolvers;
  std::shared_ptr<domain::PluginActionPort> plugin_actions;
  std::shared_ptr<const domain::PluginCatalog> catalog;
  // The variable service under its own lock.
  std::shared_ptr<services::VariableAccess> variables;
  std::shared_ptr<RunClients> clients;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<domain::UsagePort> usage;
  // The runtime's steady timer when empty.
  std::shared_ptr<RunTimer> timer;
  // The window that hears of failed steps; none when empty.
  std::shared_ptr<domain::FrontendEvents> window;
};

// The record every run shares, built once. A missing part is a wiring fault: the process stops
// with a log line naming it rather than letting the first run that needs it crash.
std::shared_ptr<const interpreter::RunDeps> make_run_deps(RunParts parts);

}  // namespace korvel::application::action_service
