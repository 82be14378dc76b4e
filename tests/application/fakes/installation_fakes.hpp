#pragma once
// Stand-ins for what the installation service talks to: a registry in memory, a notifier that
// records the phases, a usage port that records events, a lifecycle and a plugin service that write
// what they are asked into one shared call log (so the order of stop, swap and start shows).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/ports/installation_notifier.hpp"
#include "domain/ports/package_lifecycle.hpp"
#include "domain/ports/plugin_service.hpp"
#include "domain/ports/registry_port.hpp"
#include "domain/ports/usage_port.hpp"

namespace korvel::test_support {

class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingInstallationNotifier final : public domain::InstallationNotifier {
 public:
  void emit_installation_phase(std::string_view package_id, const domain::InstallationPhase& phase) override {
    {
      std::lock_guard guard(mutex_);
      phases_[std::string(package_id)].push_back(phase);
    }
    changed_.notify_all();
  }

  // The phases of the id once its final phase (completed or failed) arrived; empty after the limit.
  std::vector<domain::InstallationPhase> wait_final(const std::string& package_id,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    const bool done = changed_.wait_for(lock, limit, [&] {
      auto found = phases_.find(package_id);
      if (found == phases_.end() || found->second.empty()) return false;
      auto kind = found->second.back().kind;
      return kind == domain::InstallationPhaseKind::Completed || kind == domain::InstallationPhaseKind::Failed;
    });
    return done ? phases_[package_id] : std::vector<domain::InstallationPhase>{};
  }
  // Forgets the id's phases, for its next installation.
  void clear(const std::string& package_id) {
    std::lock_guard guard(mutex_);
    phases_.erase(package_id);
  }
  std::vector<domain::InstallationPhase> phases(const std::string& package_id) {
    std::lock_guard guard(mutex_);
    return phases_[package_id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<domain::InstallationPhase>> phases_;
};

class RecordingUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent event) override {
    std::lock_guard guard(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<domain::UsageEvent> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<domain::UsageEvent> events_;
};

class MemoryRegistry final : public domain::RegistryPort {
 public:
  boost::asio::awaitable<domain::Result<domain::RegistryPluginCatalogue>> fetch_plugins() override {
    if (before_fetch) before_fetch();
    if (fetch_error) co_return std::unexpected(domain::DomainError::infrastructure(*fetch_error));
    co_return plugins;
  }
  boost::asio::awaitable<domain::Result<domain::RegistryIconsetCatalogue>> fetch_iconsets() override {
    if (before_fetch) before_fetch();
    if (fetch_error) co_return std::unexpected(domain::DomainError::infrastructure(*fetch_error));
    co_return iconsets;
  }
  boost::asio::awaitable<domain::Result<std::string>> download(std::string package_id, std::string version) override {
    auto found = archives.find(package_id + "/" + version);
    if (found == archives.end()) {
      co_return std::unexpected(domain::DomainError::infrastructure(std::string("HTTP status client error (404 Not Found)")));
    }
    co_return found->second;
  }

  domain::RegistryPluginCatalogue plugins{};
  domain::RegistryIconsetCatalogue iconsets{};
  // By "<id>/<version>".
  std::map<std::string, std::string> archives{};
  std::optional<std::string> fetch_error{};
  // Runs at the start of every fetch (a test may hold the fetch there).
  std::function<void()> before_fetch{};
};

// Verifies by comparing the archive with the checksum text; stages to a folder named by the id;
// the answers of stage, activate and remove can be set.
class ScriptedLifecycle final : public domain::PackageLifecycle {
 public:
  explicit ScriptedLifecycle(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  std::expected<void, domain::InstallFailure> verify(const domain::DownloadedPackage& package,
                                                     std::string_view archive) const override {
    log_->add("verify " + package.package_id);
    if (archive == package.checksum) return {};
    return std::unexpected(domain::InstallFailure{domain::InstallFailure::ChecksumMismatch{package.checksum, std::string(archive)}});
  }
  std::expected<domain::StagedPackage, domain::InstallFailure> stage(const domain::DownloadedPackage& package,
                                                                     std::string) override {
    log_->add("stage " + package.package_id);
    if (stage_failure) return std::unexpected(*stage_failure);
    return domain::StagedPackage{package.package_id, "/staged/" + package.package_id};
  }
  domain::Result<void> activate(domain::StagedPackage staged) override {
    log_->add("swap " + staged.package_id);
    if (activate_error) return std::unexpected(domain::DomainError::infrastructure(*activate_error));
    return {};
  }
  void discard(domain::StagedPackage staged) override { log_->add("discard " + staged.package_id); }
  domain::Result<void> remove(std::string_view package_id) override {
    log_->add("remove " + std::string(package_id));
    return {};
  }

  std::optional<domain::InstallFailure> stage_failure{};
  std::optional<std::string> activate_error{};

 private:
  std::shared_ptr<CallLog> log_;
};

// A plugin service whose plugins have the statuses set here (others are not found); starting one
// makes it running, stopping one stopped.
class RecordingPluginService final : public domain::PluginService {
 public:
  explicit RecordingPluginService(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string id) override {
    log_->add("start " + id);
    std::lock_guard guard(mutex_);
    if (start_error) co_return std::unexpected(domain::DomainError::infrastructure(*start_error));
    statuses[id] = domain::PluginStatus::Running;
    co_return domain::PluginStatusRecord{domain::PluginStatus::Running, std::nullopt, std::nullopt};
  }
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string id) override {
    log_->add("stop " + id);
    auto status = set(id, domain::PluginStatus::Stopped);
    co_return status;
  }
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string id) override {
    log_->add("restart " + id);
    co_return set(id, domain::PluginStatus::Running);
  }
  // As the runtime's stop: a plugin not listed yet is stopped all the same.
  boost::asio::awaitable<domain::Result<void>> stop_process(std::string id) override {
    log_->add("stop " + id);
    (void)set(id, domain::PluginStatus::Stopped);
    co_return domain::Result<void>{};
  }
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view id) override {
    std::lock_guard guard(mutex_);
    auto found = statuses.find(std::string(id));
    if (found == statuses.end()) return std::unexpected(domain::DomainError::plugin_not_found(std::string(id)));
    return domain::PluginStatusRecord{found->second, std::nullopt, std::nullopt};
  }
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink_development_link(std::string id) override {
    co_return std::unexpected(domain::DomainError::development_link_not_found(id));
  }
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins() override { co_return domain::Result<void>{}; }

  std::map<std::string, domain::PluginStatus> statuses{};
  std::optional<std::string> start_error{};

 private:
  domain::Result<domain::PluginStatusRecord> set(const std::string& id, domain::PluginStatus status) {
    std::lock_guard guard(mutex_);
    auto found = statuses.find(id);
    if (found == statuses.end()) return std::unexpected(domain::DomainError::plugin_not_found(id));
    found->second = status;
    return domain::PluginStatusRecord{status, std::nullopt, std::nullopt};
  }

  std::shared_ptr<CallLog> log_;
  std::mutex mutex_;
};

}  // namespace korvel::test_support
