/*
 * Answers catalog questions from a list fixed at construction. The lookups go through two private
 * searches, plugin and source, the second building on the first; when they find nothing, the has_
 * methods say false and source_requires_item says true. Once break_list has run, plugins returns
 * an error and both searches find nothing, and no method undoes that.
 */
#pragma once
// A PluginCatalog over a fixed plugin list, or one whose list cannot be read. Plugins, actions and
// sources are answered from the list; options sources and events are never declared; the link
// operations fail.

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

#include "domain/ports/plugin_catalog.hpp"

namespace korvel::test_support {

class FakePluginCatalog final : public domain::PluginCatalog {
 public:
  explicit FakePluginCatalog(std::vector<domain::CatalogPlugin> plugins = {}) : plugins_(std::move(plugins)) {}

  // Every later read of the list fails.
  void break_list() { broken_ = true; }
  int source_requires_item_calls() const { return source_requires_item_calls_; }

  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override {
    if (broken_) return std::unexpected(domain::DomainError::infrastructure(std::string("catalog unreadable")));
    return plugins_;
  }
  bool has_plugin(std::string_view plugin_id) const override { return plugin(plugin_id) != nullptr; }
  bool has_action(std::string_view plugin_id, std::string_view action_id) const override {
    const auto* listed = plugin(plugin_id);
    // The projection compares action_id with the type member of each action.
    return listed && std::ranges::find(listed->actions, action_id, &domain::CatalogAction::type) != listed->actions.end();
  }
  // Push and query sources share one list and differ only in the query member, so a listed key is
  // exactly one of the two and an unlisted key is neither.
  bool has_push_source(std::string_view plugin_id, std::string_view key) const override {
    const auto* found = source(plugin_id, key);
    return found && !found->query;
  }
  bool has_query_source(std::string_view plugin_id, std::string_view key) const override {
    const auto* found = source(plugin_id, key);
    return found && found->query;
  }
  // Counts before looking, so questions about unknown sources count as well. Only a listed source
  // marked standalone needs no item; a missing one is reported as needing it.
  bool source_requires_item(std::string_view plugin_id, std::string_view key) const override {
    ++source_requires_item_calls_;
    const auto* found = source(plugin_id, key);
    return !found || !found->standalone;
  }
  bool has_options_source(std::string_view, std::string_view) const override { return false; }
  bool has_event(std::string_view, std::string_view) const override { return false; }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::PluginDevelopmentLinkRecord) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("not linkable")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("not linkable")));
  }

 private:
  // Names must match exactly, and the first match wins. The pointer leads into plugins_, which no
  // method changes, so it stays valid as long as the catalog does.
  const domain::CatalogPlugin* plugin(std::string_view plugin_id) const {
    // To the lookups a broken list looks like an empty one, since their bool answers cannot carry
    // an error.
    if (broken_) return nullptr;
    auto found = std::ranges::find(plugins_, plugin_id, &domain::CatalogPlugin::name);
    return found == plugins_.end() ? nullptr : &*found;
  }
  const domain::CatalogSource* source(std::string_view plugin_id, std::string_view key) const {
    const auto* listed = plugin(plugin_id);
    if (!listed) return nullptr;
    auto found = std::ranges::find(listed->sources, key, &domain::CatalogSource::key);
    return found == listed->sources.end() ? nullptr : &*found;
  }

  std::vector<domain::CatalogPlugin> plugins_;
  std::atomic<bool> broken_{false};
  // Mutable because the method that counts is const, and atomic so that calls from several threads
  // are all counted.
  mutable std::atomic<int> source_requires_item_calls_{0};
};

}  // namespace korvel::test_support
