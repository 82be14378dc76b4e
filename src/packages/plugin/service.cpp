/*
 * Joins the plugin catalog, which knows what is listed, with the runtime, which knows what is
 * running, and answers the front-end and the connection code from the two. An operation on one
 * plugin mostly looks it up in the catalog first, answers a default status record when it has no
 * entry point, and otherwise awaits the runtime and reads the status back afterwards. Nothing is
 * cached here: catalog and status are asked anew on every call. Removing a development link is the
 * longest path, as it stops the process, changes the catalog on the blocking pool and may start
 * the plugin again.
 */
#include "packages/plugin/service.hpp"

#include <algorithm>
#include <functional>

#include "domain/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::packages::plugin {

namespace asio = boost::asio;
using domain::PluginStatus;
using domain::PluginStatusRecord;
using domain::Result;

namespace {

constexpr std::string_view service_log = "application::services::plugin_service";

PluginActionDto action_dto(const domain::CatalogAction& action) {
  return PluginActionDto{action.name,       action.type,     action.editor,
                         action.icon,       action.produces, action.standalone ? "standalone" : "item"};
}

}  // namespace

PluginService::PluginService(std::shared_ptr<domain::PluginCatalog> catalog, std::shared_ptr<PluginRuntime> runtime,
                             std::shared_ptr<const domain::PluginConnectionsPort> connections,
                             asio::any_io_executor blocking)
    : catalog_(std::move(catalog)),
      runtime_(std::move(runtime)),
      connections_(std::move(connections)),
      blocking_(std::move(blocking)) {}

// A linear search by exact name through the list the catalog returns. An unreadable catalog passes
// its own error on, so callers can tell it from an id that is not listed.
Result<domain::CatalogPlugin> PluginService::get_plugin(std::string_view plugin_id) const {
  Result<std::vector<domain::CatalogPlugin>> plugins = catalog_->plugins();
  if (!plugins) return std::unexpected(plugins.error());
  auto found = std::find_if(plugins->begin(), plugins->end(),
                            [&](const domain::CatalogPlugin& plugin) { return plugin.name == plugin_id; });
  if (found == plugins->end()) return std::unexpected(domain::DomainError::plugin_not_found(std::string(plugin_id)));
  // The list is this call's own object, so the entry can be moved out of it.
  return std::move(*found);
}

std::optional<std::string> PluginService::find_plugin(std::string_view plugin_id) const {
  Result<domain::CatalogPlugin> plugin = get_plugin(plugin_id);
  if (!plugin) return std::nullopt;
  return plugin->version;
}

Result<std::vector<PluginDto>> PluginService::list_plugins() const {
  Result<std::vector<domain::CatalogPlugin>> plugins = catalog_->plugins();
  if (!plugins) return std::unexpected(plugins.error());
  std::vector<PluginDto> listed;
  listed.reserve(plugins->size());
  for (domain::CatalogPlugin& plugin : *plugins) {
    // Each status is asked for on its own, so the rows of one listing may stem from slightly
    // different moments.
    PluginStatusRecord status = runtime_->status(plugin.name);
    PluginDto dto;
    // Copied, while the fields below are moved: the connection lookup further down still needs
    // plugin.name.
    dto.name = plugin.name;
    dto.title = std::move(plugin.title);
    dto.version = std::move(plugin.version);
    dto.description = std::move(plugin.description);
    for (const domain::CatalogAction& action : plugin.actions) dto.actions.push_back(action_dto(action));
    dto.sources = std::move(plugin.sources);
    dto.events = std::move(plugin.events);
    dto.icon = std::move(plugin.icon);
    dto.editor = std::move(plugin.editor);
    // Anything without the navigation flag gets "settings", a plugin with no editor included.
    dto.editor_placement = plugin.navigation ? "navigation" : "settings";
    dto.origin = std::string(domain::as_str(plugin.origin));
    dto.status = status.status;
    // Decided on the status record read above, so a row's status and its connections follow one
    // reading. A Disconnected plugin shows an empty list even if the port still holds entries for
    // it.
    if (status.status == PluginStatus::Running) dto.connections = connections_->get(plugin.name);
    dto.error_message = std::move(status.error_message);
    dto.error_code = std::move(status.error_code);
    listed.push_back(std::move(dto));
  }
  return listed;
}

std::vector<PluginErrorDto> PluginService::plugin_errors() const {
  std::vector<PluginErrorDto> errors;
  for (const domain::PluginLoadError& error : catalog_->load_errors()) {
    errors.push_back(PluginErrorDto{error.package, std::string(domain::as_str(error.code)), error.message});
  }
  return errors;
}

asio::awaitable<Result<PluginStatusRecord>> PluginService::start_plugin(std::string plugin_id) {
  return start(std::move(plugin_id), false);
}

asio::awaitable<Result<PluginStatusRecord>> PluginService::stop_plugin(std::string plugin_id) {
  Result<domain::CatalogPlugin> plugin = get_plugin(plugin_id);
  if (!plugin) co_return std::unexpected(plugin.error());
  // A plugin without an entry point has no process to stop.
  if (!plugin->main) co_return PluginStatusRecord{};
  Result<void> stopped = co_await runtime_->stop_plugin(plugin_id);
  if (!stopped) co_return std::unexpected(stopped.error());
  // Read after the stop has been awaited, so the caller gets what the runtime reports then, not
  // the state it asked to end.
  co_return runtime_->status(plugin_id);
}

asio::awaitable<Result<PluginStatusRecord>> PluginService::restart_plugin(std::string plugin_id) {
  return start(std::move(plugin_id), true);
}

// The exit check comes before the lookup and the stop, so a restart asked for during the exit
// fails without touching the process. An exit that begins while the stop below is awaited is
// caught by the runtime itself when it would spawn.
asio::awaitable<Result<PluginStatusRecord>> PluginService::start(std::string plugin_id, bool restart) {
  // The Developer Control Channel still serves while the program is on its way out.
  if (runtime_->stopping()) co_return std::unexpected(PluginRuntime::exiting_error());
  Result<domain::CatalogPlugin> plugin = get_plugin(plugin_id);
  if (!plugin) co_return std::unexpected(plugin.error());
  if (!plugin->main) co_return PluginStatusRecord{};
  if (restart) {
    // A stop that failed (a process not seen to end in time, say) has taken the process off the
    // table all the same: the restart goes on and starts a new one.
    Result<void> stopped = co_await runtime_->stop_plugin(plugin_id);
    if (!stopped) {
      KLOG(warn, service_log, "Failed to stop Plugin during restart",
           {{"plugin", plugin_id}, {"error", stopped.error().to_string()}});
    }
  }
  // The catalog entry is moved away here; the status lookup below relies on plugin_id, which is
  // why the stop above was given a copy.
  Result<void> started = co_await runtime_->spawn_plugin(std::move(*plugin));
  if (!started) co_return std::unexpected(started.error());
  co_return runtime_->status(plugin_id);
}

// Skips the catalog lookup that stop_plugin makes, so it also works for an id the catalog no
// longer lists, and gives the runtime's bare result instead of a status.
asio::awaitable<Result<void>> PluginService::stop_process(std::string plugin_id) {
  return runtime_->stop_plugin(std::move(plugin_id));
}

Result<PluginStatusRecord> PluginService::plugin_status(std::string_view plugin_id) {
  Result<domain::CatalogPlugin> plugin = get_plugin(plugin_id);
  if (!plugin) return std::unexpected(plugin.error());
  if (!plugin->main) return PluginStatusRecord{};
  return runtime_->status(plugin_id);
}

asio::awaitable<Result<domain::DevelopmentLinkView>> PluginService::unlink_development_link(std::string package_id) {
  Result<std::vector<domain::DevelopmentLinkView>> views = catalog_->development_links();
  if (!views) co_return std::unexpected(views.error());
  // Checked before anything is stopped: an id that is a plugin but not a development link leaves
  // its process alone.
  if (std::none_of(views->begin(), views->end(),
                   [&](const domain::DevelopmentLinkView& view) { return view.package_id == package_id; })) {
    co_return std::unexpected(domain::DomainError::development_link_not_found(package_id));
  }
  // Must be read before the stop, which may change the status; afterwards it could no longer be
  // told whether the plugin had been in use.
  const PluginStatus before = runtime_->status(package_id).status;
  const bool was_active =
      before == PluginStatus::Starting || before == PluginStatus::Running || before == PluginStatus::Disconnected;
  // A failed stop does not hold the removal up.
  (void)co_await runtime_->stop_plugin(package_id);
  // The catalog rebuilds itself from disk under its lock: on the blocking pool.
  std::function<Result<domain::DevelopmentLinkView>()> unlink = [catalog = catalog_, id = package_id] {
    // The closure holds its own share of the catalog and its own copy of the id, so the work on
    // the pool does not lean on this coroutine's frame.
    return catalog->unlink(id);
  };
  Result<domain::DevelopmentLinkView> removed = co_await domain::run_blocking_result(blocking_, std::move(unlink));
  if (!removed) co_return std::unexpected(removed.error());
  // For example, a plugin that was Running and whose removed view says installed is started again
  // from its new catalog entry; one that was not active before stays stopped.
  if (was_active && removed->installed) {
    // Read afresh because the unlink has rebuilt the catalog: an entry fetched earlier would still
    // describe the linked plugin.
    Result<std::vector<domain::CatalogPlugin>> plugins = catalog_->plugins();
    if (!plugins) co_return std::unexpected(plugins.error());
    auto found = std::find_if(plugins->begin(), plugins->end(),
                              [&](const domain::CatalogPlugin& plugin) { return plugin.name == package_id; });
    // An entry that is missing or has no entry point is no error; the removal is still answered
    // with its view.
    if (found != plugins->end() && found->main) {
      Result<void> started = co_await runtime_->spawn_plugin(std::move(*found));
      // The link is already gone at this point, so an error from the restart does not mean that
      // the removal failed.
      if (!started) co_return std::unexpected(started.error());
    }
  }
  co_return removed;
}

asio::awaitable<Result<void>> PluginService::stop_all_plugins() { return runtime_->stop_all_plugins(); }

// Once this has begun, start() refuses through stopping(), until a failed exit stop makes the
// runtime take starts again.
asio::awaitable<Result<void>> PluginService::stop_all_plugins_for_exit() {
  return runtime_->stop_all_plugins_for_exit();
}

// A plain function, not a coroutine: the old entries go at the call itself, before the runtime is
// asked, so a listing that finds the plugin Running does not show those of an earlier connection.
asio::awaitable<Result<void>> RuntimeConnectionEvents::plugin_connected(std::string plugin_id,
                                                                        std::uint64_t spawn_generation) {
  connections_->remove(plugin_id);
  return runtime_->on_connected(std::move(plugin_id), spawn_generation);
}

// Leaves the reported connections in place; list_plugins hides them while the status is not
// Running, and the next plugin_connected drops them.
asio::awaitable<Result<void>> RuntimeConnectionEvents::plugin_disconnected(std::string plugin_id,
                                                                           std::uint64_t spawn_generation) {
  return runtime_->on_disconnected(std::move(plugin_id), spawn_generation);
}

// An unreadable catalog and an unknown id both give nothing, so the caller cannot tell them apart.
std::optional<std::string> RuntimeConnectionEvents::plugin_version(std::string_view plugin_id) const {
  Result<std::vector<domain::CatalogPlugin>> plugins = catalog_->plugins();
  if (!plugins) return std::nullopt;
  for (const domain::CatalogPlugin& plugin : *plugins) {
    if (plugin.name == plugin_id) return plugin.version;
  }
  return std::nullopt;
}

}  // namespace korvel::packages::plugin
