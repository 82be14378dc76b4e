#pragma once
// What set-up wires where the real part is not in this program yet. Each one refuses, or says
// loudly what is missing; none of them lets anything through that the real part would check.
//
//   EmptyPluginCatalog         no plugins; links refused
//   IdlePluginService          no plugin process runs; stopping all succeeds (there is none),
//                              starting or unlinking is refused
//   NoDevelopmentLinks         none listed; creating or removing one is refused
//   NoPluginProcesses          a plugin connection matches no live process and is refused
//   NoIconsets                 no iconset is known: no icon is found or listed

#include <memory>
#include <string>

#include "domain/ports/development_link_service.hpp"
#include "domain/ports/icon_resolver.hpp"
#include "domain/ports/iconset_catalog.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_connection_events.hpp"
#include "domain/ports/plugin_service.hpp"

namespace korvel::desktop::stand_ins {

class EmptyPluginCatalog final : public domain::PluginCatalog {
 public:
  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override { return std::vector<domain::CatalogPlugin>{}; }
  bool has_plugin(std::string_view) const override { return false; }
  bool has_action(std::string_view, std::string_view) const override { return false; }
  bool has_push_source(std::string_view, std::string_view) const override { return false; }
  bool has_query_source(std::string_view, std::string_view) const override { return false; }
  bool find_source(std::string_view, std::string_view) const override { return false; }
  bool has_options_source(std::string_view, std::string_view) const override { return false; }
  bool has_event(std::string_view, std::string_view) const override { return false; }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  std::vector<domain::DevelopmentLinkView> development_links() const override { return {}; }
  domain::Result<domain::DevelopmentLinkView> link(domain::LinkRequest request) override;
  domain::Result<void> unlink(std::string_view package_id) override;
};

class IdlePluginService final : public domain::PluginService {
 public:
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string plugin_id) override;
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink_development_link(
      std::string package_id) override;
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins() override;
};

class NoDevelopmentLinks final : public domain::DevelopmentLinkService {
 public:
  domain::Result<std::vector<domain::DevelopmentLinkView>> list() override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<std::optional<domain::DevelopmentLinkView>> get(std::string_view) override {
    return std::optional<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> create(domain::DevelopmentLinkRequest request) override;
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink(std::string package_id) override;
};

class NoPluginProcesses final : public domain::PluginConnectionEvents {
 public:
  boost::asio::awaitable<domain::Result<void>> plugin_connected(std::string plugin_id, std::uint64_t) override;
  boost::asio::awaitable<domain::Result<void>> plugin_disconnected(std::string plugin_id, std::uint64_t) override;
  std::optional<std::string> plugin_version(std::string_view) const override { return std::nullopt; }
};

// No iconset is known: no icon file is found, no icon is listed.
class NoIconsets final : public domain::IconsetCatalog, public domain::IconResolver {
 public:
  domain::Result<std::vector<domain::CatalogIconset>> iconsets() const override {
    return std::vector<domain::CatalogIconset>{};
  }
  domain::Result<std::optional<std::vector<std::string>>> icons(std::string_view) const override {
    return std::optional<std::vector<std::string>>{};
  }
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view, std::string_view) const override {
    return std::optional<std::filesystem::path>{};
  }
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view, std::string_view) override {
    return std::optional<std::filesystem::path>{};
  }
};

}  // namespace korvel::desktop::stand_ins
