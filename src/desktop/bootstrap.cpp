#include "desktop/bootstrap.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "app_services/app_services.hpp"
#include "app_services/deck_counter.hpp"
#include "application/services/development_link_service.hpp"
#include "application/services/iconset_service.hpp"
#include "application/services/transfer_service.hpp"
#include "desktop/adapters/connection_request_notifier.hpp"
#include "desktop/adapters/external_connections.hpp"
#include "desktop/adapters/installation_notifier.hpp"
#include "desktop/adapters/plugin_status.hpp"
#include "desktop/descriptor_limit.hpp"
#include "desktop/startup.hpp"
#include "desktop/usage_collector.hpp"
#include "domain/external_connection_store.hpp"
#include "packages/factories.hpp"
#include "packages/install/installation_factory.hpp"
#include "packages/install/staging.hpp"
#include "packages/registry/client.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "platform/audio/devices.hpp"
#include "platform/audio/sound_check.hpp"
#include "platform/process_query.hpp"
#include "platform/sound_files.hpp"
#include "server/handlers/event_broadcaster.hpp"
#include "server/handlers/host_request_adapters.hpp"
#include "server/handlers/plugin_handling.hpp"
#include "server/session/admission.hpp"
#include "server/session/connection.hpp"
#include "server/session/server_state.hpp"
#include "server/state/client_presence.hpp"
#include "server/state/request_broker.hpp"
#include "support/async/spawn.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"
#include "support/version.hpp"
#include "usage/reporter.hpp"
#include "usage/sender.hpp"

namespace korvel::desktop {

namespace {

constexpr std::string_view bootstrap_log = "desktop_lib::bootstrap";
// How long a restarted program tries again a port that the program before it may still hold.
constexpr std::chrono::milliseconds restart_bind_retry{5000};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A process that ended in the middle of an installation, a profile import or a save of the settings
// file leaves its work behind; nothing else ever empties it, and a package moved aside for an update
// that never came would be lost with it. Runs before the settings file is first opened, while this
// process alone holds the data folder.
void clear_interrupted_work(const Folders& folders) {
  // A save writes ".store.json.XXXXXX" beside the file and renames it over the file.
  const std::string unsaved = fmt::format(".{}.", folders.store_file().filename().string());
  std::vector<std::filesystem::path> temporaries;
  std::error_code listed;
  for (std::filesystem::directory_iterator it(folders.data, listed), end; !listed && it != end; it.increment(listed)) {
    const std::string name = it->path().filename().string();
    if (name.size() == unsaved.size() + 6 && name.starts_with(unsaved)) temporaries.push_back(it->path());
  }
  for (const std::filesystem::path& temporary : temporaries) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  for (const std::filesystem::path& root : {folders.installed_plugins(), folders.user_iconsets()}) {
    for (const std::string& package_id : packages::install::recover_staging_leftovers(root)) {
      KLOG(warn, bootstrap_log, "An interrupted update left the previous version aside; it was put back",
           {{"package_id", package_id}});
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folders.data / application::services::import_staging_folder, ignored);
}

}  // namespace

void SetupDone::open() {
  state_.store(State::open);
  notify_.notify_waiters();
}

void SetupDone::fail(std::string reason) {
  failure_ = std::move(reason);
  state_.store(State::failed);
  notify_.notify_waiters();
}

boost::asio::awaitable<std::optional<std::string>> SetupDone::wait() {
  for (;;) {
    auto notified = notify_.prepare();
    const State state = state_.load();
    if (state == State::open) co_return std::nullopt;
    if (state == State::failed) co_return failure_;
    co_await notified.wait();
  }
}

std::optional<std::filesystem::path> data_folder_from_environment() {
  if (auto named = environment("KORVEL_DATA_DIR")) return std::filesystem::path(*named);
  if (auto xdg = environment("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "Korvel";
  if (auto home = environment("HOME")) return std::filesystem::path(*home) / ".local" / "share" / "Korvel";
  return std::nullopt;
}

std::expected<Folders, std::string> resolve_folders(const std::filesystem::path& executable,
                                                    const std::filesystem::path& resources_known) {
  std::optional<std::filesystem::path> data = data_folder_from_environment();
  if (!data) return std::unexpected(std::string("the data folder cannot be resolved: neither KORVEL_DATA_DIR, "
                                                "XDG_DATA_HOME nor HOME is set"));
  std::error_code error;
  std::filesystem::create_directories(*data, error);
  if (error || ::chmod(data->c_str(), 0700) != 0) {
    return std::unexpected("the data folder " + data->string() + " cannot be created: " +
                           (error ? error.message() : std::string("its mode cannot be set")));
  }
  std::filesystem::path resources = resources_known;
  if (resources.empty() && environment("KORVEL_RESOURCE_DIR")) {
    resources = *environment("KORVEL_RESOURCE_DIR");
  } else if (resources.empty()) {
    std::filesystem::path self = std::filesystem::canonical(executable, error);
    if (error) return std::unexpected("the resource folder cannot be resolved: " + error.message());
    resources = self.parent_path() / "resources";
  }
  return Folders{std::filesystem::absolute(*data), std::filesystem::absolute(resources)};
}

std::expected<std::shared_ptr<AppRuntime>, std::string> setup_app(SetupInputs inputs) {
  namespace session = server::session;
  namespace db = persistence;
  KLOG(info, bootstrap_log, "setup started");
  if (auto limit = raise_descriptor_limit()) {
    KLOG(info, bootstrap_log, "open file limit", {{"soft", limit->soft}, {"hard", limit->hard}});
  } else {
    KLOG(warn, bootstrap_log, "open file limit could not be raised", {{"error", limit.error()}});
  }
  shell::Shell& shell = inputs.shell;
  DesktopParts& parts = inputs.parts;
  const Folders& folders = inputs.folders;
  const auto executor = inputs.executor;

  clear_interrupted_work(folders);
  auto runtime = std::make_shared<AppRuntime>();
  runtime->folders = folders;
  runtime->store = std::make_shared<adapters::DesktopSettingsStore>(folders.store_file());
  if (domain::Result<void> checked = runtime->store->check_schema_version(); !checked) {
    return std::unexpected(checked.error().to_string());
  }
  // The database opens and migrates on the blocking pool while the set-up below builds what needs no
  // database, so the start takes the longer of the two rather than their sum. Not before the check
  // above: a settings file of a newer version stops the start before the database is touched.
  std::future<std::expected<db::DbHandles, db::PersistenceError>> opening_done = boost::asio::post(
      inputs.blocking, boost::asio::use_future([data = folders.data] { return db::create_pool(data); }));
  runtime->settings = std::make_shared<adapters::SettingsPort>(runtime->store);
  const SettingsRecord settings = runtime->settings->get();
  runtime->configured_port = settings.server.port;

  // The catalogs read their folders and mount the development links now, before anything asks them.
  auto catalog = packages::make_plugin_catalog(folders.resources, folders.data, runtime->store);
  runtime->plugin_catalog = catalog;
  auto iconset_catalog = packages::make_iconset_catalog(folders.resources, folders.data, runtime->store);
  auto iconsets = std::make_shared<application::services::IconsetService>(iconset_catalog, inputs.blocking);
  runtime->iconset_service = iconsets;
  runtime->server_port = std::make_shared<PortCell>();
  // The front-end needs only the bridge's token, the embedded pages and the icon scheme: its bridge
  // starts here (a page that stayed open through a restart finds it again, and hears the events
  // from now on). The native window opens only once the devices are served, at the end. Its page's
  // calls wait until the caller says set-up has ended.
  shell.schemes().add("icon", parts.icon_scheme(iconset_catalog, inputs.blocking));
  if (auto front_end = parts.front_end(FrontEndInputs{shell, folders, inputs.context, executor,
                                                      [port = runtime->server_port] { return port->get(); },
                                                      inputs.close_requested, inputs.blocking,
                                                      std::move(inputs.bridge_handover), inputs.done})) {
    runtime->front_end = std::move(*front_end);
  } else {
    KLOG(warn, bootstrap_log, "The program runs without a front-end", {{"error", front_end.error()}});
  }
  // A failure from here on leaves no page waiting on a program that is not there: the front-end
  // stops before the error goes back.
  const auto failed = [&runtime, done = inputs.done](std::string text)
      -> std::expected<std::shared_ptr<AppRuntime>, std::string> {
    // The page's calls that wait for set-up are answered first, so that the stop waits for none.
    if (done) done->fail(text);
    if (runtime->front_end) runtime->front_end->stop();
    return std::unexpected(std::move(text));
  };
  runtime->plugin_auth = server::state::PluginAuth::create(executor, catalog);
  std::shared_ptr<domain::FrontendEvents> frontend_events = parts.frontend_events(shell);
  auto connections = std::make_shared<adapters::ExternalConnectionsAdapter>(
      std::make_shared<domain::ExternalConnectionStore>(), frontend_events);
  // Plugins start once the server runs, so the port they are told is the one it bound.
  const auto plugin_runtime_options = [](boost::asio::any_io_executor blocking) {
    packages::plugin::PluginRuntime::Options options;
    options.log_files = blocking;
    options.blocking = std::move(blocking);
    return options;
  };
  auto plugin_runtime = packages::plugin::PluginRuntime::create(
      executor, catalog,
      packages::plugin::PluginRuntime::Folders{folders.builtin_plugins(), folders.installed_plugins(),
                                               folders.development_plugins()},
      [port = runtime->server_port, configured = runtime->configured_port] { return port->get().value_or(configured); },
      runtime->plugin_auth, std::make_shared<adapters::PluginStatusStore>(frontend_events),
      plugin_runtime_options(inputs.blocking));
  runtime->plugins = std::make_shared<packages::plugin::PluginService>(catalog, plugin_runtime, connections,
                                                                      inputs.blocking);
  runtime->plugin_service = runtime->plugins;
  runtime->approval_registry = session::ApprovalRegistry::create(parts.connection_requests(frontend_events));
  shell.events().add_standing([approvals = std::weak_ptr(runtime->approval_registry)] {
    const auto registry = approvals.lock();
    return registry ? adapters::connection_requests_waiting(*registry) : std::vector<shell::Emitter::Event>{};
  });
  // The runtime runs a thread for every core, so none is spare: the registry's lock is tried again
  // only briefly before a task waits for it.
  runtime->broadcaster = server::state::Broadcaster::create(executor);
  runtime->server_start_error = std::make_shared<TextCell>();
  runtime->hotkey_service = std::make_shared<application::services::HotkeyService>(parts.keyboard());
  runtime->audio_devices = platform::audio::make_system_audio_devices(inputs.blocking);
  runtime->sound_check = platform::audio::make_system_sound_check();
  runtime->frontend_events = frontend_events;
  // Makes the analytics id once and keeps it across starts; counts from now, reports once the
  // container it takes the deck's inventory from exists.
  auto usage = korvel::usage::prepare_usage_reporter(inputs.context.version, runtime->store,
                                                     settings.analytics.enabled, inputs.blocking);
  runtime->usage_reporter = usage.reporter;
  auto registry = packages::registry::make_registry_client(inputs.blocking);
  runtime->registry_client = registry;
  // The removal of deleted profiles' rows is made with the services, further down; an exit stops
  // it between two of its pieces, and a cancelled one lets it go on.
  auto profile_removal = std::make_shared<SharedCell<std::shared_ptr<application::services::ProfileRemoval>>>();
  runtime->lifecycle = Lifecycle::create(Lifecycle::Parts{
      .executor = executor,
      .plugin_service = runtime->plugin_service,
      .hotkey_service = runtime->hotkey_service,
      .usage_last_chance = [reporter = usage.reporter] { return reporter->shutdown(); },
      .server_port = runtime->server_port,
      .abandon_blocking_work =
          [registry, profile_removal] {
            registry->abandon();
            if (auto removal = profile_removal->get()) (*removal)->stop();
          },
      .resume_blocking_work =
          [registry, profile_removal] {
            registry->resume();
            if (auto removal = profile_removal->get()) (*removal)->resume();
          },
  });
  runtime->marketplace_service = std::make_shared<application::services::MarketplaceService>(
      domain::BuildEnvironment::for_this_build(inputs.context.version), catalog, iconset_catalog, registry,
      inputs.blocking);
  runtime->installation_service = packages::make_installation_service(packages::InstallationParts{
      .app_version = inputs.context.version,
      .registry = registry,
      .notifier = std::make_shared<adapters::InstallationNotifier>(frontend_events),
      .usage = runtime->usage_reporter,
      .plugin_service = runtime->plugin_service,
      .plugin_catalog = catalog,
      .iconset_catalog = iconset_catalog,
      .runtime = executor,
      .blocking = inputs.blocking,
  });
  shell.state().manage(runtime);

  auto broker = std::make_shared<server::state::PluginRequestBroker>(runtime->broadcaster);
  auto opened = opening_done.get();
  if (!opened) {
    const std::string text = "Database setup failed: " + opened.error().to_string();
    KLOG(error, bootstrap_log, text);
    return failed(text);
  }
  // Writes run on the runtime's workers; the log's checkpoints, which write the database file and
  // flush it to disk, go to the blocking pool.
  opened->writer.checkpoint_on(inputs.blocking, opened->pool);

  application::AppPorts ports;
  ports.file_store = parts.file_store(folders, iconsets);
  runtime->file_store = ports.file_store;
  ports.selection = std::make_shared<adapters::StoredSelection>(runtime->store, inputs.blocking);
  ports.broadcaster = std::make_shared<server::handlers::RegistryEventBroadcaster>(runtime->broadcaster,
                                                                          parts.frontend_broadcaster(frontend_events));
  ports.presence = std::make_shared<server::state::RegistryClientPresence>(runtime->broadcaster);
  ports.audio = std::make_shared<platform::FilesFolderSounds>(parts.audio(), folders.data / "files");
  ports.system_query = std::make_shared<platform::ProcessQuery>(inputs.blocking);
  ports.plugin_query = std::make_shared<server::handlers::PluginQueryAdapter>(catalog, broker, std::chrono::seconds(1));
  ports.plugin_options =
      std::make_shared<server::handlers::PluginOptionsAdapter>(catalog, broker, std::chrono::seconds(1));
  ports.plugin_actions =
      std::make_shared<server::handlers::PluginActionAdapter>(catalog, broker, std::chrono::seconds(30));
  ports.plugin_catalog = catalog;
  ports.variable_store = std::make_shared<domain::VariableStore>();
  ports.hotkeys = runtime->hotkey_service;
  ports.usage = runtime->usage_reporter;
  ports.frontend = frontend_events;
  const auto variables = ports.variable_store;
  const app_services::Executors executors{
      .runtime = executor, .blocking = inputs.blocking, .runtime_contexts = inputs.runtime_contexts};
  auto services = app_services::AppServices::create(opened->pool, opened->writer, std::move(ports), executors);
  shell.state().manage(std::const_pointer_cast<app_services::AppServices>(services));
  profile_removal->set(services->profile_removal);
  // An exit asked for before the removal was in the cell above found nothing to stop.
  if (runtime->lifecycle->exit_requested()) services->profile_removal->stop();
  auto deck = std::make_shared<app_services::ServiceDeckCounter>(services, inputs.blocking);
  korvel::usage::spawn_usage_reporter(std::move(usage), std::move(deck), catalog, executor, inputs.blocking,
                                      usage_collector_endpoint_from_environment());

  // Built whether or not a tray can show it; the bus side starts only once it is visible.
  auto tray = shell::Tray::build("main", support::product_name, inputs.context.window_icon,
                                 {{"open", "Open", true}, {"quit", "Quit", true}}, shell.loop());
  if (!tray) return failed(tray.error());
  runtime->tray = std::move(*tray);
  runtime->tray->set_visible(settings.tray.enabled);

  auto state = session::make_server_state(session::ServerState{
      .executor = executor,
      .registry = runtime->broadcaster,
      .auth = runtime->plugin_auth,
      .broker = broker,
      .approvals = runtime->approval_registry,
      .plugins = std::make_shared<packages::plugin::RuntimeConnectionEvents>(plugin_runtime, catalog, connections),
      .plugin_messages = std::make_shared<server::handlers::PluginHandling>(
          runtime->broadcaster, catalog, variables, services->event_service, services->plugin_settings_service,
          connections),
      .variables = variables,
      .clients =
          server::handlers::ClientServices{
              .executor = executor,
              .registry = runtime->broadcaster,
              .clients = services->client_service,
              .actions = services->action_service,
              .client_state = std::make_shared<application::services::LockedClientState>(services->client_state_service),
              .policy = std::make_shared<adapters::StoredConnectionPolicy>(runtime->settings),
              .usage = runtime->usage_reporter,
              .notifier = services->notifier,
              .snapshot =
                  server::handlers::ClientSnapshotReads{
                      std::make_shared<db::PooledReadConnections>(opened->pool, inputs.blocking),
                      std::make_shared<db::SqliteClientRepository>(), std::make_shared<db::SqliteBoardRepository>(),
                      std::make_shared<db::SqliteItemRepository>(), std::make_shared<db::SqliteProfileRepository>()},
          },
  });
  session::SessionServices sessions{runtime->plugin_auth, plugin_runtime, std::make_shared<session::ConnectionTasks>(state)};

  StartupContext context;
  context.executor = executor;
  context.server.port = runtime->configured_port;
  context.server.plugins = runtime->plugin_service;
  context.server.development_links = std::make_shared<application::services::CatalogDevelopmentLinkService>(
      catalog, runtime->plugin_service, iconset_catalog, inputs.blocking);
  context.server.descriptor_path = folders.control_descriptor();
  context.server.app_version = inputs.context.version;
  context.server.upgrade_routes = session::make_upgrade_routes(sessions);
  context.server.config = server::ServerConfig{folders.client_app(), folders.data, folders.builtin_plugins(),
                                                     folders.development_plugins(), iconsets};
  context.server.blocking = inputs.blocking;
  context.server.connection_executors = app_services::connection_contexts(executors);
  if (inputs.restarted) context.server.bind_retry = restart_bind_retry;
  context.server.handed_listener = inputs.device_listener;
  context.lifecycle = runtime->lifecycle;
  context.server_start_error = runtime->server_start_error;
  context.start_all_plugins = [plugin_runtime] { return plugin_runtime->start_all_plugins(); };
  context.services = services;
  if (inputs.on_started) {
    context.on_finished = [on_started = std::move(inputs.on_started), runtime](std::optional<std::uint16_t> port) {
      on_started(*runtime, port);
    };
  }
  context.exit_asked = [&shell] { return shell.exit_asked(); };
  support::async::spawn_detached(executor, startup(std::move(context)), "startup");

  // Only now the native window, while the start-up serves the devices: loading GTK and WebKit and
  // starting the view's processes takes far longer than the rest of set-up, and the devices need
  // none of it (after a restart they wait on the handed-over listener meanwhile). What the window
  // shows is the state as it is when its page asks: the page fetches what it shows once its event
  // socket is open, and every page is given the events that stand (devices waiting for approval).
  if (runtime->front_end) {
    if (shell.exit_asked()) {
      KLOG(info, bootstrap_log, "The exit was asked for during set-up; no window opens");
    } else {
      runtime->front_end->open_window();
    }
  }
  return runtime;
}

}  // namespace korvel::desktop
