#pragma once
// Installs, updates and removes Marketplace packages. An installation is accepted at once and runs as
// its own task: it fetches the registry catalogue of the package's type, takes the recommended
// version, downloads it, checks and unpacks it on the blocking pool, and hands it to the type's
// handler; every phase goes to the installation notifier, which is the only report. One package id is
// installed at a time, and it cannot be removed while it is being installed. Nothing in a package
// runs before its checksum, the archive rules and the swap have passed; the registry offers no
// signature to check beyond the checksum it announces.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/compatibility.hpp"
#include "domain/ports/installation_notifier.hpp"
#include "domain/ports/package_handler.hpp"
#include "domain/ports/registry_port.hpp"
#include "domain/ports/usage_port.hpp"

namespace korvel::application::services {

class InstallationService final : public std::enable_shared_from_this<InstallationService> {
 public:
  // A later handler of a type replaces an earlier one. `runtime` runs the installation tasks,
  // `blocking` their file work.
  static std::shared_ptr<InstallationService> create(domain::BuildEnvironment environment,
                                                     std::shared_ptr<domain::RegistryPort> registry,
                                                     std::shared_ptr<domain::InstallationNotifier> notifier,
                                                     std::vector<std::shared_ptr<domain::PackageHandler>> handlers,
                                                     std::shared_ptr<domain::UsagePort> usage,
                                                     boost::asio::any_io_executor runtime,
                                                     boost::asio::any_io_executor blocking);

  // Starts the installation and returns without waiting for it. An id that cannot be a package
  // folder is not found (PluginNotFound or IconsetNotFound); an id already being installed gives
  // InstallationAlreadyInProgress.
  domain::Result<void> install_package(domain::PackageType type, std::string package_id);
  // Refused with InstallationAlreadyInProgress while the id is being installed.
  boost::asio::awaitable<domain::Result<void>> remove_package(domain::PackageType type, std::string package_id);
  // The handler of the type; "no <type> lifecycle is registered" when there is none.
  domain::Result<std::shared_ptr<domain::PackageHandler>> package_lifecycle(domain::PackageType type) const;

  bool is_installing(std::string_view package_id) const;

 private:
  InstallationService() = default;

  static boost::asio::awaitable<void> run_installation(std::shared_ptr<InstallationService> self, std::string package_id,
                                                       std::shared_ptr<domain::PackageHandler> handler);
  boost::asio::awaitable<std::expected<void, domain::InstallationFailure>> install(
      const std::string& package_id, const std::shared_ptr<domain::PackageHandler>& handler);
  boost::asio::awaitable<std::expected<domain::DownloadedPackage, domain::InstallationFailure>> choose_version(
      domain::PackageType type, const std::string& package_id);

  domain::BuildEnvironment environment_{};
  std::shared_ptr<domain::RegistryPort> registry_{};
  std::shared_ptr<domain::InstallationNotifier> notifier_{};
  std::unordered_map<domain::PackageType, std::shared_ptr<domain::PackageHandler>> handlers_{};
  std::shared_ptr<domain::UsagePort> usage_{};
  boost::asio::any_io_executor runtime_{};
  boost::asio::any_io_executor blocking_{};

  mutable std::mutex in_progress_lock_{};
  std::set<std::string, std::less<>> in_progress_{};
};

}  // namespace korvel::application::services
