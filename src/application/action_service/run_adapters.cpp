#include "application/action_service/run_adapters.hpp"

#include <string_view>
#include <utility>

#include "support/log/log.hpp"

namespace korvel::application::action_service {

CatalogDeclarations::CatalogDeclarations(std::shared_ptr<const domain::PluginCatalog> catalog)
    : catalog_(std::move(catalog)) {}

domain::Result<std::shared_ptr<const std::vector<domain::CatalogPlugin>>> CatalogDeclarations::plugins() const {
  return catalog_->snapshot();
}

namespace {

template <class Part>
std::shared_ptr<Part> required(std::shared_ptr<Part> part, std::string_view name) {
  if (!part) support::log::fatal("application::services::action_service", "Run part missing", {{"part", name}});
  return part;
}

}  // namespace

std::shared_ptr<const interpreter::RunDeps> make_run_deps(RunParts parts) {
  auto deps = std::make_shared<interpreter::RunDeps>();
  deps->states = required(std::move(parts.states), "states");
  deps->audio = required(std::move(parts.audio), "audio");
  deps->hotkeys = required(std::move(parts.hotkeys), "hotkeys");
  deps->resolvers = required(std::move(parts.resolvers), "resolvers");
  deps->plugin_actions = required(std::move(parts.plugin_actions), "plugin_actions");
  deps->catalog = std::make_shared<CatalogDeclarations>(required(std::move(parts.catalog), "catalog"));
  deps->variables = required(std::move(parts.variables), "variables");
  deps->clients = required(std::move(parts.clients), "clients");
  deps->notifier = required(std::move(parts.notifier), "notifier");
  deps->usage = required(std::move(parts.usage), "usage");
  deps->timer = parts.timer ? std::move(parts.timer) : std::make_shared<SteadyRunTimer>();
  deps->window = std::move(parts.window);
  return deps;
}

}  // namespace korvel::application::action_service
