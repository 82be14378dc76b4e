/*
 * Carries plugin and iconset packages from a downloaded archive to an installed folder, and
 * deletes them again. Staging reserves a folder, unpacks into it and gives a StagedPackage, which
 * must then go to activate or discard to end the reservation. Staging makes no checksum test of
 * its own, so verify has to come first, on the same bytes. The staging folder lies inside the
 * package root, so activation is a rename within that root. Iconset staging and removal also look
 * at the type declared by a folder already there.
 */
#include "packages/install/lifecycle.hpp"

#include <system_error>
#include <utility>
#include <variant>

#include "domain/development_link.hpp"
#include "packages/iconset/catalog.hpp"
#include "packages/iconset/validation.hpp"

namespace korvel::packages::install {

namespace fs = std::filesystem;
using domain::DomainError;
using domain::InstallFailure;

namespace {

// Shared by both package types. On success the reservation stays held, so the folder is left alone
// by other stagings until the caller activates or discards it.
std::expected<domain::StagedPackage, InstallFailure> stage_into(StagingArea& staging,
                                                                const domain::DownloadedPackage& package,
                                                                std::string archive, const ArchiveLimits& limits) {
  auto folder = staging.begin_staging();
  if (!folder) {
    return std::unexpected(
        InstallFailure{InstallFailure::RejectedArchive{"failed to prepare the staging directory: " + folder.error()}});
  }
  auto extracted = extract_package_archive_into(package, std::move(archive), *folder, limits);
  if (!extracted) {
    // Unpacking removes its own folder when it fails, so only the reservation is left to give up.
    staging.release(*folder);
    return std::unexpected(std::move(extracted.error()));
  }
  return domain::StagedPackage{package.package_id, std::move(*extracted)};
}

// Whether something is at the path: only "not there" is no; a path that cannot be examined is an error.
domain::Result<bool> present(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // The type is tested before `ec`, because a missing path can set an error code too; the other
  // order would turn absence into a failure.
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return std::unexpected(DomainError::infrastructure(ec));
  return true;
}

}  // namespace

// `staging_` is initialised from `catalog_`, not from the moved-from parameter, which works
// because `catalog_` is declared before it.
PluginPackageLifecycle::PluginPackageLifecycle(std::shared_ptr<plugin::PluginCatalog> catalog, ArchiveLimits limits)
    : catalog_(std::move(catalog)), limits_(limits), staging_(catalog_->user_root() / staging_folder_name) {}

std::expected<void, InstallFailure> PluginPackageLifecycle::verify(const domain::DownloadedPackage& package,
                                                                   std::string_view archive) const {
  return verify_checksum(package, archive);
}

std::expected<domain::StagedPackage, InstallFailure> PluginPackageLifecycle::stage(
    const domain::DownloadedPackage& package, std::string archive) {
  return stage_into(staging_, package, std::move(archive), limits_);
}

domain::Result<void> PluginPackageLifecycle::activate(domain::StagedPackage staged) {
  auto swapped = activate_staged_package(catalog_->user_root(), staging_, std::move(staged));
  if (swapped) catalog_->refresh();
  return swapped;
}

void PluginPackageLifecycle::discard(domain::StagedPackage staged) { discard_staged_package(staging_, std::move(staged)); }

domain::Result<void> PluginPackageLifecycle::remove(std::string_view package_id) {
  if (!domain::is_valid_package_id(package_id)) return std::unexpected(DomainError::plugin_not_found(std::string(package_id)));
  const fs::path& root = catalog_->user_root();
  // The folder is the one the catalog would read the plugin from, whatever its name.
  std::string folder(package_id);
  for (auto& scanned : plugin::scan_plugin_root(root, domain::PackageOrigin::Installed)) {
    // Scan results that are not a ScannedPlugin are passed over, and the first manifest with the
    // id wins. Removing plugin `foo` kept in folder `bar` therefore deletes `bar`; without a match
    // the target stays `foo`.
    if (const auto* found = std::get_if<plugin::ScannedPlugin>(&scanned); found && found->manifest.name == package_id) {
      folder = found->folder;
      break;
    }
  }
  const fs::path target = root / folder;
  auto there = present(target);
  if (!there) return std::unexpected(std::move(there.error()));
  if (*there) {
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) return std::unexpected(DomainError::infrastructure(ec));
  }
  // Reached even when no folder was there, so the catalog also drops a plugin whose folder had
  // already vanished.
  catalog_->refresh();
  return {};
}

IconsetLifecycle::IconsetLifecycle(fs::path iconsets_folder, ArchiveLimits limits)
    : folder_(std::move(iconsets_folder)), limits_(limits), staging_(folder_ / staging_folder_name) {}

std::expected<void, InstallFailure> IconsetLifecycle::verify(const domain::DownloadedPackage& package,
                                                             std::string_view archive) const {
  return verify_checksum(package, archive);
}

std::expected<domain::StagedPackage, InstallFailure> IconsetLifecycle::stage(const domain::DownloadedPackage& package,
                                                                             std::string archive) {
  // The id is joined to a path only after it passes the check. A folder of that name which does
  // not declare itself an iconset is a conflict, found before anything is unpacked.
  if (domain::is_valid_package_id(package.package_id)) {
    const fs::path target = folder_ / package.package_id;
    std::error_code ec;
    if (fs::exists(fs::status(target, ec)) && !iconset::declares_iconset_type(target)) {
      return std::unexpected(InstallFailure{InstallFailure::Conflict{package.package_id}});
    }
  }
  auto staged = stage_into(staging_, package, std::move(archive), limits_);
  if (!staged) return staged;
  // The contents can be judged only once unpacked. The staged package is discarded here because
  // the caller receives a failure and no handle with which to do it.
  if (auto valid = iconset::validate_staged(staged->folder); !valid) {
    discard_staged_package(staging_, std::move(*staged));
    return std::unexpected(InstallFailure{InstallFailure::RejectedArchive{std::move(valid.error())}});
  }
  return staged;
}

domain::Result<void> IconsetLifecycle::activate(domain::StagedPackage staged) {
  return activate_staged_package(folder_, staging_, std::move(staged));
}

void IconsetLifecycle::discard(domain::StagedPackage staged) { discard_staged_package(staging_, std::move(staged)); }

domain::Result<void> IconsetLifecycle::remove(std::string_view package_id) {
  if (!domain::is_valid_package_id(package_id)) return std::unexpected(DomainError::iconset_not_found(std::string(package_id)));
  const fs::path target = folder_ / std::string(package_id);
  auto there = present(target);
  if (!there) return std::unexpected(std::move(there.error()));
  // Already gone counts as removed, so repeating a removal succeeds.
  if (!*there) return {};
  if (!iconset::declares_iconset_type(target)) {
    return std::unexpected(DomainError::cannot_remove_package(std::string(package_id), domain::RemovalBlocker::Manual));
  }
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(DomainError::infrastructure(ec));
  return {};
}

}  // namespace korvel::packages::install
