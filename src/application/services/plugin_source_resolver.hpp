#pragma once
// Sources that plugins provide, for every group that is a plugin id: pushed values are read from the
// VariableStore, query sources are asked of the plugin (which the port gives up on after a second).

#include <memory>

#include "application/services/value_resolver.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_query_port.hpp"
#include "domain/variable_store.hpp"

namespace korvel::application::services {

class PluginSourceResolver final : public ValueResolver {
 public:
  PluginSourceResolver(std::shared_ptr<domain::VariableStore> store, std::shared_ptr<domain::PluginQueryPort> query,
                       std::shared_ptr<domain::PluginCatalog> catalog);

  std::string_view name() const override { return "plugin"; }
  boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(
      std::optional<std::uint32_t> item_id, const domain::SourceRef& source) override;

 private:
  std::shared_ptr<domain::VariableStore> store_;
  std::shared_ptr<domain::PluginQueryPort> query_;
  std::shared_ptr<domain::PluginCatalog> catalog_;
};

}  // namespace korvel::application::services
