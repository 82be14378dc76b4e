#pragma once
// The disk side of installing plugins and iconsets: one PackageLifecycle per type over its package
// root (the installed plugins folder, the user iconsets folder) and its ".staging" folder.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "domain/ports/package_lifecycle.hpp"
#include "packages/install/archive.hpp"
#include "packages/install/staging.hpp"
#include "packages/plugin/catalog.hpp"

namespace korvel::packages::install {

// Plugins: the swap is followed by a rebuild of the plugin catalog, and so is a removal.
class PluginPackageLifecycle final : public domain::PackageLifecycle {
 public:
  explicit PluginPackageLifecycle(std::shared_ptr<plugin::PluginCatalog> catalog, ArchiveLimits limits = {});

  std::expected<void, domain::InstallFailure> verify(const domain::DownloadedPackage& package,
                                                     std::string_view archive) const override;
  std::expected<domain::StagedPackage, domain::InstallFailure> stage(const domain::DownloadedPackage& package,
                                                                     std::string archive) override;
  domain::Result<void> activate(domain::StagedPackage staged) override;
  void discard(domain::StagedPackage staged) override;
  // Deletes the installed folder the catalog reads the plugin from (the folder named by the id when
  // none names it); nothing there is a success, any other failure to look is an error.
  domain::Result<void> remove(std::string_view package_id) override;

 private:
  std::shared_ptr<plugin::PluginCatalog> catalog_;
  ArchiveLimits limits_;
  StagingArea staging_;
};

// Iconsets: a folder of the id that the user put there by hand is never replaced or removed, and an
// unpacked iconset must hold only what an iconset may hold.
class IconsetLifecycle final : public domain::PackageLifecycle {
 public:
  explicit IconsetLifecycle(std::filesystem::path iconsets_folder, ArchiveLimits limits = {});

  std::expected<void, domain::InstallFailure> verify(const domain::DownloadedPackage& package,
                                                     std::string_view archive) const override;
  std::expected<domain::StagedPackage, domain::InstallFailure> stage(const domain::DownloadedPackage& package,
                                                                     std::string archive) override;
  domain::Result<void> activate(domain::StagedPackage staged) override;
  void discard(domain::StagedPackage staged) override;
  domain::Result<void> remove(std::string_view package_id) override;

 private:
  const std::filesystem::path folder_;
  ArchiveLimits limits_;
  StagingArea staging_;
};

}  // namespace korvel::packages::install
