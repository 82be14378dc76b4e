#pragma once
// The installed, built-in and linked plugins. Every question below is answered from the list that
// `plugins` gives; when that list cannot be read they answer false, except `find_source`, which then
// answers true. Texts are compared exactly (case-sensitive, byte for byte).

#include <string_view>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class PluginCatalog {
 public:
  virtual ~PluginCatalog() = default;

  virtual Result<std::vector<CatalogPlugin>> plugins() const = 0;
  virtual bool has_plugin(std::string_view plugin_id) const = 0;
  virtual bool has_action(std::string_view plugin_id, std::string_view action_id) const = 0;
  // A declared source whose values the plugin pushes.
  virtual bool has_push_source(std::string_view plugin_id, std::string_view source_key) const = 0;
  // A declared source that is resolved by asking the plugin.
  virtual bool has_query_source(std::string_view plugin_id, std::string_view source_key) const = 0;
  // Whether resolving the source needs the run's item. True also when the catalog cannot tell: the
  // list cannot be read, the plugin is not listed, or it declares no such source.
  virtual bool find_source(std::string_view plugin_id, std::string_view source_key) const = 0;
  virtual bool has_options_source(std::string_view plugin_id, std::string_view source_key) const = 0;
  virtual bool has_event(std::string_view plugin_id, std::string_view event_type) const = 0;
  virtual std::vector<PluginLoadError> load_errors() const = 0;
  virtual std::vector<DevelopmentLinkView> development_links() const = 0;
  // Change the development links, persist them and refresh the catalog.
  virtual Result<DevelopmentLinkView> link(LinkRequest request) = 0;
  virtual Result<void> unlink(std::string_view package_id) = 0;
};

}  // namespace korvel::domain
