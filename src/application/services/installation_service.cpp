/*
 * Drives a package from a request to an activated installation, and reports its progress as
 * phases. install_package only checks the request, reserves the id and starts a detached task;
 * run_installation owns that task, turns its outcome or exception into one final phase and frees
 * the id. Between them, install chooses a version, downloads it, has it verified and staged on the
 * blocking pool and activates the result, stopping at the first failure. The set of running ids is
 * the state shared between calls and tasks, and is touched only under its mutex.
 */
#include "application/services/installation_service.hpp"

#include <utility>

#include <fmt/format.h>

#include "support/async/blocking.hpp"
#include "domain/development_link.hpp"
#include "support/async/spawn.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DomainError;
using domain::InstallationCategory;
using domain::InstallationFailure;
using domain::InstallationPhase;
using domain::InstallationPhaseKind;
using domain::PackageType;
using domain::Result;

namespace {

using Staged = std::expected<domain::StagedPackage, InstallationFailure>;

InstallationFailure network(const DomainError& error) { return {InstallationCategory::Network, error.to_string()}; }

// Serves both for exceptions caught in the task and for a pool job that did not deliver a result,
// so both reach the user as internal failures with the same wording.
InstallationFailure panicked(const std::string& error) {
  return {InstallationCategory::Internal, "installation task panicked: " + error};
}

// The blocking step: checksum, then unpacking; the two phases are reported from here.
Staged verify_and_stage(const domain::DownloadedPackage& package, std::string archive,
                        domain::InstallationNotifier& notifier, domain::PackageLifecycle& lifecycle) {
  notifier.emit_installation_phase(package.package_id, {InstallationPhaseKind::Verifying});
  // Verification has to precede staging: it reads the archive, which stage then takes over by
  // move. A failed check returns before anything is unpacked.
  if (auto verified = lifecycle.verify(package, archive); !verified) {
    return std::unexpected(InstallationFailure::from_install_failure(verified.error()));
  }
  notifier.emit_installation_phase(package.package_id, {InstallationPhaseKind::Extracting});
  auto staged = lifecycle.stage(package, std::move(archive));
  if (!staged) return std::unexpected(InstallationFailure::from_install_failure(staged.error()));
  return std::move(*staged);
}

// Takes the id out of the set of running installations when the task ends, however it ends.
struct InProgressRelease {
  // Keeps the service alive until the release function has run, since that function holds only a
  // raw pointer to it. The destructor body runs before the members are destroyed, so the order
  // holds.
  std::shared_ptr<InstallationService> service;
  std::function<void()> release;
  ~InProgressRelease() { release(); }
};

}  // namespace

// The only way to get an instance: the constructor is private, and shared_from_this in
// install_package needs an object already owned by a shared_ptr.
std::shared_ptr<InstallationService> InstallationService::create(
    domain::BuildEnvironment environment, std::shared_ptr<domain::RegistryPort> registry,
    std::shared_ptr<domain::InstallationNotifier> notifier, std::vector<std::shared_ptr<domain::PackageHandler>> handlers,
    std::shared_ptr<domain::UsagePort> usage, boost::asio::any_io_executor runtime,
    boost::asio::any_io_executor blocking) {
  std::shared_ptr<InstallationService> service(new InstallationService());
  service->environment_ = std::move(environment);
  service->registry_ = std::move(registry);
  service->notifier_ = std::move(notifier);
  for (auto& handler : handlers) {
    // Null handlers are skipped. The std::move is only a cast, so package_type() is still called
    // on a filled pointer; the assignment empties it afterwards.
    if (handler) service->handlers_[handler->package_type()] = std::move(handler);
  }
  service->usage_ = std::move(usage);
  service->runtime_ = std::move(runtime);
  service->blocking_ = std::move(blocking);
  return service;
}

Result<std::shared_ptr<domain::PackageHandler>> InstallationService::package_lifecycle(PackageType type) const {
  auto found = handlers_.find(type);
  if (found == handlers_.end()) {
    return std::unexpected(DomainError::infrastructure(fmt::format("no {} lifecycle is registered", domain::as_str(type))));
  }
  return found->second;
}

bool InstallationService::is_installing(std::string_view package_id) const {
  std::lock_guard guard(in_progress_lock_);
  // The set compares with std::less<>, so the view is looked up without building a string.
  return in_progress_.contains(package_id);
}

// Checks run from cheapest to binding: handler, then id, then reservation. A refusal therefore
// leaves nothing to undo, and success means only that the task was started; later failures reach
// the notifier, not this caller.
Result<void> InstallationService::install_package(PackageType type, std::string package_id) {
  auto handler = package_lifecycle(type);
  if (!handler) return std::unexpected(std::move(handler.error()));
  // The id becomes a folder name: one that cannot be is no package anyone could install.
  if (!domain::is_valid_package_id(package_id)) {
    return std::unexpected(type == PackageType::Plugin ? DomainError::plugin_not_found(std::move(package_id))
                                                       : DomainError::iconset_not_found(std::move(package_id)));
  }
  {
    std::lock_guard guard(in_progress_lock_);
    // Testing and reserving are one step under the lock, so of two simultaneous calls for an id
    // only one gets through. The id is reserved before the task starts, which also covers the time
    // until it is scheduled. The set holds ids without their type, so a plugin and an iconset with
    // the same id exclude each other.
    if (!in_progress_.insert(package_id).second) {
      return std::unexpected(DomainError::installation_already_in_progress(std::move(package_id)));
    }
  }
  // The task gets its own share of the service and its own id and handler, so it depends on
  // nothing that belongs to the caller.
  support::async::spawn_detached(runtime_, run_installation(shared_from_this(), std::move(package_id), std::move(*handler)),
                                 "package installation");
  return {};
}

awaitable<Result<void>> InstallationService::remove_package(PackageType type, std::string package_id) {
  auto handler = package_lifecycle(type);
  if (!handler) co_return std::unexpected(std::move(handler.error()));
  // Deleting the folder an installation is about to swap would leave either half-done.
  if (is_installing(package_id)) {
    co_return std::unexpected(DomainError::installation_already_in_progress(std::move(package_id)));
  }
  auto removal = (*handler)->remove(package_id);
  auto removed = co_await std::move(removal);
  if (!removed) co_return removed;
  // Only plugin removals are counted, and only after they succeeded. The usage port may be null.
  if (type == PackageType::Plugin && usage_) {
    usage_->record({.kind = domain::UsageEventKind::PluginRemoved, .subject = package_id});
  }
  co_return Result<void>{};
}

awaitable<void> InstallationService::run_installation(std::shared_ptr<InstallationService> self, std::string package_id,
                                                      std::shared_ptr<domain::PackageHandler> handler) {
  // Declared before all other work so that it is destroyed after it: the id stays reserved until
  // the final phase has been emitted, and is freed on every way out, exceptions included.
  InProgressRelease release{self, [service = self.get(), package_id] {
                              std::lock_guard guard(service->in_progress_lock_);
                              service->in_progress_.erase(package_id);
                            }};
  self->notifier_->emit_installation_phase(package_id, {InstallationPhaseKind::Downloading});
  // A default-constructed outcome would mean success, so it starts as a failure that only a
  // finished install replaces.
  std::expected<void, InstallationFailure> outcome = std::unexpected(panicked("the installation did not finish"));
  try {
    // install takes both arguments by reference; they live in this coroutine's frame, which stays
    // in place while it waits.
    outcome = co_await self->install(package_id, handler);
  } catch (const std::exception& error) {
    outcome = std::unexpected(panicked(error.what()));
  }
  if (outcome) {
    const bool plugin = handler->package_type() == PackageType::Plugin;
    if (self->usage_) {
      self->usage_->record(
          {.kind = plugin ? domain::UsageEventKind::PluginInstalled : domain::UsageEventKind::IconsetInstalled,
           .subject = package_id});
    }
    self->notifier_->emit_installation_phase(package_id, {InstallationPhaseKind::Completed});
  } else {
    self->notifier_->emit_installation_phase(package_id, InstallationPhase::failed(std::move(outcome.error())));
  }
}

// Fetches the catalogue anew for each installation. A failed fetch is a network failure, while a
// failed selection is passed on with the reason the selection gave.
awaitable<std::expected<domain::DownloadedPackage, InstallationFailure>> InstallationService::choose_version(
    PackageType type, const std::string& package_id) {
  if (type == PackageType::Plugin) {
    auto catalogue = co_await registry_->fetch_plugins();
    if (!catalogue) co_return std::unexpected(network(catalogue.error()));
    co_return domain::select_plugin_version(*catalogue, package_id, environment_);
  }
  auto catalogue = co_await registry_->fetch_iconsets();
  if (!catalogue) co_return std::unexpected(network(catalogue.error()));
  co_return domain::select_iconset_version(*catalogue, package_id, environment_);
}

awaitable<std::expected<void, InstallationFailure>> InstallationService::install(
    const std::string& package_id, const std::shared_ptr<domain::PackageHandler>& handler) {
  auto package = co_await choose_version(handler->package_type(), package_id);
  if (!package) co_return std::unexpected(std::move(package.error()));
  std::shared_ptr<domain::PackageLifecycle> lifecycle = handler->lifecycle();
  auto download = registry_->download(package->package_id, package->version);
  auto archive = co_await std::move(download);
  if (!archive) co_return std::unexpected(network(archive.error()));

  // std::function needs a copyable callable, and the shared pointer lets it be copied without
  // copying the archive. It also lets the non-mutable lambda move the text out, so the job can run
  // only once.
  auto shared_archive = std::make_shared<std::string>(std::move(*archive));
  std::function<Staged()> work = [package = *package, shared_archive, notifier = notifier_, lifecycle] {
    return verify_and_stage(package, std::move(*shared_archive), *notifier, *lifecycle);
  };
  auto staged = co_await support::async::run_blocking(blocking_, std::move(work));
  // Two layers of failure: the outer one means the job itself broke down, the inner one that
  // verification or staging refused the package.
  if (!staged) co_return std::unexpected(panicked(staged.error()));
  if (!*staged) co_return std::unexpected(std::move(staged->error()));

  notifier_->emit_installation_phase(package_id, {InstallationPhaseKind::Activating});
  // The handler takes the staged package over, and its answer is the outcome of the whole
  // installation.
  auto activation = handler->activate(package_id, std::move(**staged));
  co_return co_await std::move(activation);
}

}  // namespace korvel::application::services
