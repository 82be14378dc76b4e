/*
 * Puts staged plugin and iconset packages into place and removes installed ones. The package
 * changes go through the lifecycle on the blocking pool, by way of swap and remove_on_pool. A
 * plugin also has a process, so its handler stops that before either change and starts it after a
 * successful swap; an iconset's activation is the swap alone. Removal first looks the package up
 * in its catalog and refuses certain origins before anything is changed.
 */
#include "application/services/package_handlers.hpp"

#include <functional>
#include <utility>

#include "domain/blocking.hpp"
#include "support/async/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DomainError;
using domain::InstallationCategory;
using domain::InstallationFailure;
using domain::Result;

namespace {

constexpr std::string_view plugin_service_log = "application::services::plugin_service";

// The swap on the blocking pool, its failure as the installation reports it.
awaitable<std::expected<void, InstallationFailure>> swap(boost::asio::any_io_executor blocking,
                                                         std::shared_ptr<domain::PackageLifecycle> lifecycle,
                                                         domain::StagedPackage staged) {
  // The lambda is mutable so that the staged package can be moved out of it, which makes it good
  // for one call: a second would pass on a moved-from package. std::function needs a copyable
  // target, so StagedPackage has to stay copyable.
  std::function<Result<void>()> work = [lifecycle, staged = std::move(staged)]() mutable {
    return lifecycle->activate(std::move(staged));
  };
  auto swapped = co_await support::async::run_blocking(std::move(blocking), std::move(work));
  // There are two layers of failure: the outer one means the task itself broke off, the inner one
  // that the lifecycle returned an error. Both are reported as Internal and differ in their
  // message.
  if (!swapped) co_return std::unexpected(InstallationFailure{InstallationCategory::Internal,
                                                              "installation task panicked: " + swapped.error()});
  if (!*swapped) co_return std::unexpected(InstallationFailure{InstallationCategory::Internal, swapped->error().to_string()});
  co_return std::expected<void, InstallationFailure>{};
}

// The arguments are taken by value so that the coroutine's frame owns them while the removal runs
// on the pool.
awaitable<Result<void>> remove_on_pool(boost::asio::any_io_executor blocking,
                                       std::shared_ptr<domain::PackageLifecycle> lifecycle, std::string package_id) {
  std::function<Result<void>()> work = [lifecycle, package_id] { return lifecycle->remove(package_id); };
  co_return co_await domain::run_blocking_result(std::move(blocking), std::move(work));
}

// Decides whether a plugin is started again after a failed swap. A status that cannot be read
// counts as not running, so nothing is started in that case.
bool was_running(const Result<domain::PluginStatusRecord>& status) {
  if (!status) return false;
  using domain::PluginStatus;
  // Starting and Disconnected count as running too, so a plugin caught in one of these states is
  // also brought back.
  return status->status == PluginStatus::Starting || status->status == PluginStatus::Running ||
         status->status == PluginStatus::Disconnected;
}

}  // namespace

PluginPackageHandler::PluginPackageHandler(std::shared_ptr<domain::PluginService> plugins,
                                           std::shared_ptr<domain::PluginCatalog> catalog,
                                           std::shared_ptr<domain::PackageLifecycle> lifecycle,
                                           boost::asio::any_io_executor blocking)
    : plugins_(std::move(plugins)),
      catalog_(std::move(catalog)),
      lifecycle_(std::move(lifecycle)),
      blocking_(std::move(blocking)) {}

awaitable<std::expected<void, InstallationFailure>> PluginPackageHandler::activate(std::string package_id,
                                                                                   domain::StagedPackage staged) {
  // Read before the stop below, which would otherwise hide whether the plugin had been running.
  const bool running = was_running(plugins_->plugin_status(package_id));
  // Stopped through the runtime even when nothing runs, a first installation included: an earlier
  // grant is revoked and the plugin reported stopped before the new version starts. A failure here
  // is no reason not to swap.
  auto stopping = plugins_->stop_process(package_id);
  (void)co_await std::move(stopping);
  auto swapping = swap(blocking_, lifecycle_, std::move(staged));
  auto swapped = co_await std::move(swapping);
  if (swapped) {
    auto starting = plugins_->start_plugin(package_id);
    auto started = co_await std::move(starting);
    // A failed start is logged and not returned: the new version is already in place, so the
    // installation still counts as done.
    if (!started) {
      KLOG(warn, plugin_service_log, "Installed package's process failed to start",
           {{"package_id", package_id}, {"error", started.error().to_string()}});
    }
    co_return swapped;
  }
  // The swap failed, so a plugin that ran before is started again, while one that did not is left
  // stopped.
  if (running) {
    auto restarting = plugins_->start_plugin(package_id);
    auto restarted = co_await std::move(restarting);
    if (!restarted) {
      KLOG(warn, plugin_service_log, "Failed to restart the previous version after a failed update",
           {{"package_id", package_id}, {"restart_error", restarted.error().to_string()}});
    }
  }
  // The answer is the swap's own failure, even when the restart fails as well; that second error
  // goes to the log.
  co_return swapped;
}

awaitable<Result<void>> PluginPackageHandler::remove(std::string package_id) {
  auto entries = catalog_->plugins();
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  // Points into entries, which must stay unchanged while the pointer is in use.
  const domain::CatalogPlugin* found = nullptr;
  for (const auto& entry : *entries) {
    if (entry.name == package_id) {
      found = &entry;
      break;
    }
  }
  // Unknown and built-in plugins are refused before the stop, so a refused removal leaves a
  // running process alone.
  if (!found) co_return std::unexpected(DomainError::plugin_not_found(std::move(package_id)));
  // BuiltIn is the one origin refused here; a linked plugin goes on to the removal like an
  // installed one.
  if (found->origin == domain::PackageOrigin::BuiltIn) {
    co_return std::unexpected(DomainError::cannot_remove_package(std::move(package_id), domain::RemovalBlocker::BuiltIn));
  }
  auto stopping = plugins_->stop_process(package_id);
  auto stopped = co_await std::move(stopping);
  // Unlike in activate, a failed stop ends the operation, so the package is not removed while its
  // process may still be running.
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  // This is the last use of the id, so it can be moved; the stop above needed its own copy.
  auto removal = remove_on_pool(blocking_, lifecycle_, std::move(package_id));
  co_return co_await std::move(removal);
}

IconsetPackageHandler::IconsetPackageHandler(std::shared_ptr<domain::IconsetCatalog> catalog,
                                             std::shared_ptr<domain::PackageLifecycle> lifecycle,
                                             boost::asio::any_io_executor blocking)
    : catalog_(std::move(catalog)), lifecycle_(std::move(lifecycle)), blocking_(std::move(blocking)) {}

// The package id is unused, since the staged package is what the swap needs. There is no process
// to stop or start, and the swap's result is returned as it is.
awaitable<std::expected<void, InstallationFailure>> IconsetPackageHandler::activate(std::string,
                                                                                    domain::StagedPackage staged) {
  auto swapping = swap(blocking_, lifecycle_, std::move(staged));
  co_return co_await std::move(swapping);
}

awaitable<Result<void>> IconsetPackageHandler::remove(std::string package_id) {
  // The catalog reads the iconset's folder and manifest: on the blocking pool.
  std::function<Result<std::optional<domain::CatalogIconset>>()> read = [catalog = catalog_, id = package_id] {
    return catalog->icons(id);
  };
  auto iconset = co_await domain::run_blocking_result(blocking_, std::move(read));
  // A failed read is passed on as its own error, apart from the next case, where the read worked
  // but found no such iconset.
  if (!iconset) co_return std::unexpected(std::move(iconset.error()));
  if (!*iconset) co_return std::unexpected(DomainError::iconset_not_found(std::move(package_id)));
  // Manual iconsets are refused as well as built-in ones, with a blocker of their own so that the
  // caller can tell the reasons apart. Installed and linked ones leave the switch and are removed.
  switch ((*iconset)->origin) {
    case domain::PackageOrigin::BuiltIn:
      co_return std::unexpected(DomainError::cannot_remove_package(std::move(package_id), domain::RemovalBlocker::BuiltIn));
    case domain::PackageOrigin::Manual:
      co_return std::unexpected(DomainError::cannot_remove_package(std::move(package_id), domain::RemovalBlocker::Manual));
    case domain::PackageOrigin::Installed:
    case domain::PackageOrigin::Linked:
      break;
  }
  auto removal = remove_on_pool(blocking_, lifecycle_, std::move(package_id));
  co_return co_await std::move(removal);
}

}  // namespace korvel::application::services
