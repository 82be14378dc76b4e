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
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/deck_repository.hpp"
#include "domain/ports/repositories/item_repository.hpp"
#include "domain/ports/repositories/routine_repository.hpp"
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

// The label a board goes by: its name, or "Board N" for one without a name (or with a blank one), N
// its place among its profile's boards as they are listed (ascending id), counted from 1.
std::string board_label(const domain::Board& board, const std::vector<domain::Board>& profile_boards);

// The names of failed steps, read from the database on one pooled connection (a failed step is no
// hot path).
class StoredRunNames final : public RunNames {
 public:
  StoredRunNames(std::shared_ptr<domain::ReadConnections> reads, std::shared_ptr<const domain::ItemRepository> items,
                 std::shared_ptr<const domain::BoardRepository> boards,
                 std::shared_ptr<const domain::VariableRepository> variables);
  boost::asio::awaitable<StepPlace> place_of(std::optional<std::int32_t> item_id,
                                             std::optional<std::string> variable_uuid) override;

 private:
  std::shared_ptr<domain::ReadConnections> reads_;
  std::shared_ptr<const domain::ItemRepository> items_;
  std::shared_ptr<const domain::BoardRepository> boards_;
  std::shared_ptr<const domain::VariableRepository> variables_;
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
  // The names it is told them by; by ids alone when empty.
  std::shared_ptr<RunNames> names;
};

// The record every run shares, built once. A missing part is a wiring fault: the process stops
// with a log line naming it rather than letting the first run that needs it crash.
std::shared_ptr<const interpreter::RunDeps> make_run_deps(RunParts parts);

}  // namespace korvel::application::action_service
