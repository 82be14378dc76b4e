#pragma once
// The desktop's run-time handles: the folders, the front-end, and every long-lived part set-up
// builds (bootstrap.hpp), as the window's commands and the program's start reach them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "application/services/hotkey_service.hpp"
#include "application/services/iconset_service.hpp"
#include "application/services/installation_service.hpp"
#include "application/services/marketplace_service.hpp"
#include "desktop/adapters/store.hpp"
#include "desktop/lifecycle.hpp"
#include "desktop/settings.hpp"
#include "domain/ports/audio_devices.hpp"
#include "domain/ports/file_store.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_service.hpp"
#include "domain/ports/sound_check.hpp"
#include "packages/plugin/service.hpp"
#include "packages/registry/client.hpp"
#include "server/session/approval.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/plugin_auth.hpp"
#include "shell/handover.hpp"
#include "shell/tray.hpp"
#include "usage/reporter.hpp"

namespace korvel::desktop {

// A: the data folder (KORVEL_DATA_DIR, else $XDG_DATA_HOME/Korvel, else ~/.local/share/Korvel),
// created 0700. R: the resources (KORVEL_RESOURCE_DIR, else "resources" beside the executable).
struct Folders {
  std::filesystem::path data;
  std::filesystem::path resources;

  std::filesystem::path logs() const { return data / "logs"; }
  std::filesystem::path installed_plugins() const { return data / "plugins"; }
  std::filesystem::path development_plugins() const { return data / "development-plugins"; }
  std::filesystem::path user_iconsets() const { return data / "icons"; }
  std::filesystem::path builtin_plugins() const { return resources / "plugins"; }
  std::filesystem::path builtin_iconsets() const { return resources / "iconsets"; }
  std::filesystem::path client_app() const { return resources / "client"; }
  std::filesystem::path control_descriptor() const { return data / "korvel-control.json"; }
  std::filesystem::path store_file() const { return data / "store.json"; }
};

// The front-end as set-up sees it: the bridge with its window or browser.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Where the user opens it: the address without its token, or the launch file when no window was
  // opened.
  virtual std::string where() const = 0;
  // Shows and focuses the main window; a failure is logged, never reported.
  virtual void reveal_main_window() = 0;
  virtual void hide_main_window() = 0;
  // Opens the native window where one was chosen (nothing else opens one); on the main thread, at
  // the end of set-up.
  virtual void open_window() {}
  // Before a restart: what lets the program started next serve the open window at the same address
  // with the same session, so that it goes on working. A failure is logged (nothing is given); the
  // window then has to be opened again.
  virtual std::optional<shell::BridgeHandover> hand_over() { return std::nullopt; }
  virtual void stop() = 0;
};

// The desktop's run-time state, in the shell's managed state for the life of the process.
struct AppRuntime {
  Folders folders;
  std::shared_ptr<adapters::DesktopSettingsStore> store;
  std::shared_ptr<adapters::SettingsPort> settings;
  std::shared_ptr<PortCell> server_port;
  std::shared_ptr<TextCell> server_start_error;
  std::shared_ptr<Lifecycle> lifecycle;
  std::shared_ptr<server::session::ApprovalRegistry> approval_registry;
  std::shared_ptr<server::state::PluginAuth> plugin_auth;
  std::shared_ptr<domain::PluginService> plugin_service;
  // The same service with its listings of plugins and plugin problems.
  std::shared_ptr<packages::plugin::PluginService> plugins;
  std::shared_ptr<domain::PluginCatalog> plugin_catalog;
  std::shared_ptr<application::services::InstallationService> installation_service;
  std::shared_ptr<application::services::MarketplaceService> marketplace_service;
  // The client both of them reach the registry through; abandoned once the program is ending.
  std::shared_ptr<packages::registry::RegistryClient> registry_client;
  std::shared_ptr<application::services::HotkeyService> hotkey_service;
  std::shared_ptr<domain::AudioDevices> audio_devices;
  // Whether a picked sound plays, asked before it is copied in.
  std::shared_ptr<domain::SoundCheck> sound_check;
  // The window's events, for what a command tells while it runs (how far a long copy has come).
  std::shared_ptr<domain::FrontendEvents> frontend_events;
  std::shared_ptr<application::services::IconsetService> iconset_service;
  std::shared_ptr<domain::FileStore> file_store;
  std::shared_ptr<server::state::Broadcaster> broadcaster;
  std::shared_ptr<korvel::usage::UsageReporter> usage_reporter;
  std::shared_ptr<shell::Tray> tray;
  std::shared_ptr<FrontEnd> front_end;
  std::uint16_t configured_port = default_server_port;
};

}  // namespace korvel::desktop
