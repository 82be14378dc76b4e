#pragma once
// The Development Links of both package kinds, for the developer control channel: listing, looking
// up, creating and removing them. Removing a plugin link goes through the plugin service, which stops
// the linked process and starts an installed copy again when the linked one was active. The
// catalogs check folders and save the settings file, so every catalog call runs on the blocking pool.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/development_link_service.hpp"
#include "domain/ports/iconset_catalog.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_service.hpp"

namespace korvel::application::services {

class CatalogDevelopmentLinkService final : public domain::DevelopmentLinkService {
 public:
  // Every part must be given.
  CatalogDevelopmentLinkService(std::shared_ptr<domain::PluginCatalog> plugins,
                                std::shared_ptr<domain::PluginService> plugin_service,
                                std::shared_ptr<domain::IconsetCatalog> iconsets,
                                boost::asio::any_io_executor blocking);

  boost::asio::awaitable<domain::Result<std::vector<domain::DevelopmentLinkView>>> list() override;
  boost::asio::awaitable<domain::Result<std::optional<domain::DevelopmentLinkView>>> get(
      std::string package_id) override;
  // Refuses an id already linked with the other type; a link of the same type is replaced.
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> create(
      domain::DevelopmentLinkRequest request) override;
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink(std::string package_id) override;

 private:
  std::shared_ptr<domain::PluginCatalog> plugins_;
  std::shared_ptr<domain::PluginService> plugin_service_;
  std::shared_ptr<domain::IconsetCatalog> iconsets_;
  boost::asio::any_io_executor blocking_;
};

}  // namespace korvel::application::services
