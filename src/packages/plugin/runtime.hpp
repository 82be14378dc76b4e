#pragma once
// The plugin runtime: every plugin with an entry point runs as a `node` child process, started with
// the credentials of a fresh plugin grant, watched by one supervision task, its output kept in its
// own log. The process table says which process belongs to which plugin and under which grant
// generation; an operation that names another generation than the table's never removes, kills or
// reports on the newer start's behalf. Status reports are decided and made while the table's lock
// is held, so the report that stands is the one that matches the table. A start owns the plugin's
// status from its "starting" report on, before its process is in the table: the table counts the
// starts under way, and what ends an older process, or a stop, then reports nothing.
//
// The server's plugin channel reports a connection's authentication, its end and a refused
// credential through on_connected, on_disconnected and stop_after_connection_failure.
//
// Once the exit has begun no process is started: a start that was already under way when the
// exit stopped every plugin finds it begun where it would spawn, and fails; no process is left
// that no list holds. What a start asks of the file system and what a kill scans of /proc run on
// the blocking pool.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/catalog.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_grants.hpp"
#include "domain/ports/plugin_status_reports.hpp"
#include "domain/result.hpp"
#include "platform/process/child_process.hpp"
#include "support/async/mutex.hpp"
#include "support/async/notify.hpp"

namespace korvel::packages::plugin {

// What the start, the stops, the connection callbacks and the supervision of one process share.
struct ProcessControl {
  support::async::Notify exit_notify;
  // Ends the supervision's wait for the handshake; taken (and called) once.
  std::mutex handshake_mutex;
  std::function<void()> handshake;
  std::atomic<bool> connected{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> failure_reported{false};
  std::atomic<bool> exited{false};
};

struct PluginProcess {
  std::shared_ptr<platform::process::ChildHandle> child;
  std::shared_ptr<ProcessControl> control;
  std::uint64_t generation = 0;
};

struct ProcessTable {
  support::async::AsyncMutex mutex;
  std::unordered_map<std::string, PluginProcess> processes;
  // How many starts of each plugin are under way: counted from their "starting" report until they
  // record their process or fail. While one is, it owns the plugin's status, as a newer record does.
  std::unordered_map<std::string, std::size_t> starts;
};

// A start's hold on its plugin's status (runtime.cpp).
class StartClaim;

// Completes once the control's `exited` is set.
boost::asio::awaitable<void> wait_for_exit(std::shared_ptr<ProcessControl> control);

// "Some(1)", "Some(-3)", "None".
std::string exit_status_text(std::optional<int> code);

class PluginRuntime final : public domain::PluginConnectionFailures,
                            public std::enable_shared_from_this<PluginRuntime> {
 public:
  struct Folders {
    std::filesystem::path builtin_plugins;      // the resource folder's "plugins"
    std::filesystem::path installed_plugins;    // the data folder's "plugins"
    std::filesystem::path development_plugins;  // the mount folder of the development links
  };
  struct Options {
    // The `node` program; node_beside_executable when unset.
    std::function<std::expected<std::filesystem::path, std::string>()> node;
    std::chrono::steady_clock::duration handshake_limit = std::chrono::seconds(30);
    std::chrono::steady_clock::duration stop_limit = std::chrono::seconds(5);
    std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(5);
    // Where the plugins' own logs write their files (the blocking pool); on the runtime when empty.
    boost::asio::any_io_executor log_files{};
    // Where the runtime asks the file system where a plugin lies and scans /proc for what a process
    // left (the blocking pool); the runtime's executor when empty.
    boost::asio::any_io_executor blocking{};
  };

  // `server_port` answers the main server's port when a process starts.
  static std::shared_ptr<PluginRuntime> create(boost::asio::any_io_executor executor,
                                               std::shared_ptr<const domain::PluginCatalog> catalog, Folders folders,
                                               std::function<std::uint16_t()> server_port,
                                               std::shared_ptr<domain::PluginGrants> auth,
                                               std::shared_ptr<domain::PluginStatusReports> status_store,
                                               Options options);

  // Starts every catalog plugin, one after the other; fails only when the catalog cannot be read.
  boost::asio::awaitable<domain::Result<void>> start_all_plugins();
  // Stops every process; fails with the ids of those that did not end in time.
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins();
  // The exit's stop: from its start on every start fails (exiting_error()), then every process is
  // stopped as by stop_all_plugins. When that fails the exit is cancelled, and starts are taken again.
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins_for_exit();
  bool stopping() const { return stopping_.load(); }
  // "The program is exiting: no Plugin is started"
  static domain::DomainError exiting_error();
  boost::asio::awaitable<domain::Result<void>> spawn_plugin(domain::CatalogPlugin plugin);
  boost::asio::awaitable<domain::Result<void>> stop_plugin(std::string plugin_id);
  boost::asio::awaitable<domain::Result<void>> on_connected(std::string plugin_id, std::uint64_t generation);
  boost::asio::awaitable<domain::Result<void>> on_disconnected(std::string plugin_id, std::uint64_t generation);
  boost::asio::awaitable<domain::Result<void>> stop_after_connection_failure(std::string plugin_id,
                                                                             std::uint64_t generation,
                                                                             std::string code, std::string message);
  domain::PluginStatusRecord status(std::string_view plugin_id) const;

  boost::asio::awaitable<domain::Result<void>> on_connection_failed(std::string plugin_id,
                                                                    std::uint64_t spawn_generation, std::string code,
                                                                    std::string message) override;

  // The generation of the plugin's process in the table, if it has one.
  boost::asio::awaitable<std::optional<std::uint64_t>> current_generation(std::string plugin_id);

  PluginRuntime(boost::asio::any_io_executor executor, std::shared_ptr<const domain::PluginCatalog> catalog,
                Folders folders, std::function<std::uint16_t()> server_port,
                std::shared_ptr<domain::PluginGrants> auth,
                std::shared_ptr<domain::PluginStatusReports> status_store, Options options);

 private:
  // Reports a start that failed and gives its error.
  domain::DomainError spawn_failed(const std::string& plugin_id, std::string report, std::string error);
  // The same for a start that has reported "starting" and not yet taken the table's lock to spawn:
  // it gives up its hold on the status with its report, under the table's lock.
  boost::asio::awaitable<domain::DomainError> start_failed(StartClaim& claim, std::string report, std::string error);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<const domain::PluginCatalog> catalog_;
  Folders folders_;
  std::function<std::uint16_t()> server_port_;
  std::shared_ptr<domain::PluginGrants> auth_;
  std::shared_ptr<domain::PluginStatusReports> status_;
  Options options_;
  std::shared_ptr<ProcessTable> table_ = std::make_shared<ProcessTable>();
  // Set under the table's lock when the exit begins.
  std::atomic<bool> stopping_{false};
};

}  // namespace korvel::packages::plugin
