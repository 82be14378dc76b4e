#pragma once
// The installed, built-in and linked plugins. The questions below have one body, written over
// `plugins`, so every catalog answers them alike: when the list cannot be read they answer false,
// except `source_requires_item`, which then answers true. Texts are compared exactly
// (case-sensitive, byte for byte); every entry with the plugin id is examined.

#include <memory>
#include <string_view>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/ports/settings_store.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class PluginCatalog {
 public:
  virtual ~PluginCatalog() = default;

  // A copy of the entries, in catalog order.
  virtual Result<std::vector<CatalogPlugin>> plugins() const = 0;
  // The same list, shared and never changed; a refresh swaps in a new one. The default copies.
  virtual Result<std::shared_ptr<const std::vector<CatalogPlugin>>> snapshot() const;

  virtual bool has_plugin(std::string_view plugin_id) const;
  virtual bool has_action(std::string_view plugin_id, std::string_view action_id) const;
  // A declared source whose values the plugin publishes itself.
  virtual bool has_push_source(std::string_view plugin_id, std::string_view source_key) const;
  // A declared source that is resolved by asking the plugin.
  virtual bool has_query_source(std::string_view plugin_id, std::string_view source_key) const;
  // Whether resolving the source needs the run's item, from the first entry with the id and its
  // first source with the key. True also when the catalog cannot tell: the list cannot be read, the
  // plugin is not listed, or it declares no such source.
  virtual bool source_requires_item(std::string_view plugin_id, std::string_view source_key) const;
  // A key named as options source by a source's operand ("options" member), a source parameter's
  // options, or an event field's operand.
  virtual bool has_options_source(std::string_view plugin_id, std::string_view key) const;
  virtual bool has_event(std::string_view plugin_id, std::string_view event_type) const;

  virtual std::vector<PluginLoadError> load_errors() const = 0;
  // The link views of the last build, ascending by package id.
  virtual Result<std::vector<DevelopmentLinkView>> development_links() const = 0;
  // Store a development link (replacing one of the same id) and rebuild; the new link's view.
  virtual Result<DevelopmentLinkView> link(PluginDevelopmentLinkRecord record) = 0;
  // Remove a development link and rebuild; the removed link's view, state inactive.
  virtual Result<DevelopmentLinkView> unlink(std::string_view package_id) = 0;
};

}  // namespace korvel::domain
