#pragma once
// The installation service's handlers of the two package types. A plugin's update is a sequence
// around the swap: its process is stopped first, and started again after a successful swap (the new
// version) or, when the swap failed and it had been running, after the rollback (the old version).
// An iconset has no process: its swap is all there is.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/iconset_catalog.hpp"
#include "domain/ports/package_handler.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_service.hpp"

namespace korvel::application::services {

class PluginPackageHandler final : public domain::PackageHandler {
 public:
  // `lifecycle` is the plugin catalog's; `blocking` runs its swaps and removals.
  PluginPackageHandler(std::shared_ptr<domain::PluginService> plugins, std::shared_ptr<domain::PluginCatalog> catalog,
                       std::shared_ptr<domain::PackageLifecycle> lifecycle, boost::asio::any_io_executor blocking);

  domain::PackageType package_type() const override { return domain::PackageType::Plugin; }
  std::shared_ptr<domain::PackageLifecycle> lifecycle() const override { return lifecycle_; }
  boost::asio::awaitable<std::expected<void, domain::InstallationFailure>> activate(std::string package_id,
                                                                                    domain::StagedPackage staged) override;
  // Built-in plugins cannot be removed; an installed or linked one is stopped and its installed
  // folder deleted.
  boost::asio::awaitable<domain::Result<void>> remove(std::string package_id) override;

 private:
  std::shared_ptr<domain::PluginService> plugins_;
  std::shared_ptr<domain::PluginCatalog> catalog_;
  std::shared_ptr<domain::PackageLifecycle> lifecycle_;
  boost::asio::any_io_executor blocking_;
};

class IconsetPackageHandler final : public domain::PackageHandler {
 public:
  IconsetPackageHandler(std::shared_ptr<domain::IconsetCatalog> catalog,
                        std::shared_ptr<domain::PackageLifecycle> lifecycle, boost::asio::any_io_executor blocking);

  domain::PackageType package_type() const override { return domain::PackageType::Iconset; }
  std::shared_ptr<domain::PackageLifecycle> lifecycle() const override { return lifecycle_; }
  boost::asio::awaitable<std::expected<void, domain::InstallationFailure>> activate(std::string package_id,
                                                                                    domain::StagedPackage staged) override;
  // Built-in iconsets and folders added by hand cannot be removed.
  boost::asio::awaitable<domain::Result<void>> remove(std::string package_id) override;

 private:
  std::shared_ptr<domain::IconsetCatalog> catalog_;
  std::shared_ptr<domain::PackageLifecycle> lifecycle_;
  boost::asio::any_io_executor blocking_;
};

}  // namespace korvel::application::services
