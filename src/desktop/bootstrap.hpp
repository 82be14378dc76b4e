#pragma once
// Set-up: the one place where the program's concrete parts are chosen and wired. It resolves the
// folders, checks the settings store, starts the front-end's bridge, builds every long-lived object,
// opens the database, builds the service container and the tray, spawns the start-up task and opens
// the native window. Nothing in it waits on the network.
//
// The parts that other layers provide are injection points (DesktopParts); nothing defaults to
// letting something through.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app_services/app_services.hpp"
#include "application/services/hotkey_service.hpp"
#include "application/services/iconset_service.hpp"
#include "application/services/installation_service.hpp"
#include "application/services/marketplace_service.hpp"
#include "desktop/adapters/store.hpp"
#include "desktop/lifecycle.hpp"
#include "desktop/runtime.hpp"
#include "domain/ports/audio_devices.hpp"
#include "domain/ports/audio_player.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/file_store.hpp"
#include "domain/ports/frontend_events.hpp"
#include "domain/ports/icon_resolver.hpp"
#include "domain/ports/iconset_catalog.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_service.hpp"
#include "domain/ports/system_query.hpp"
#include "domain/ports/usage_port.hpp"
#include "packages/plugin/service.hpp"
#include "packages/registry/client.hpp"
#include "server/session/approval.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/plugin_auth.hpp"
#include "shell/handover.hpp"
#include "shell/icon.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "support/async/notify.hpp"
#include "usage/reporter.hpp"

namespace korvel::desktop {

// The data folder alone (the log needs it before anything else); nothing when no variable names it.
std::optional<std::filesystem::path> data_folder_from_environment();
// Both folders; creates A (0700) and tightens its mode. The error text says which one failed. R is
// `resources_known` where given (what the program before a restart resolved), else
// KORVEL_RESOURCE_DIR, else "resources" beside `executable` resolved.
std::expected<Folders, std::string> resolve_folders(const std::filesystem::path& executable,
                                                    const std::filesystem::path& resources_known = {});

// What the generated application context gives set-up.
struct AppContext {
  std::string version;
  // The picture of the window and of the tray icon; nothing: the desktop's own.
  std::optional<shell::IconImage> window_icon;
};

// Opens once set-up has built everything the front-end's commands reach. The front-end's bridge
// starts before the rest of set-up, and its window's page loads while set-up ends; a call from a
// page waits here rather than finding its command missing. A set-up that fails never opens it: it fails, which
// answers every call waiting at once (the bridge's stop then waits for none of them), and the
// program ends.
class SetupDone {
 public:
  // Any thread; once, and only one of the two.
  void open();
  void fail(std::string reason);
  // Nothing at once when open, else once it opens; the failure's reason once it has failed.
  boost::asio::awaitable<std::optional<std::string>> wait();

 private:
  enum class State { waiting, open, failed };
  std::atomic<State> state_{State::waiting};
  // Written before the state turns failed, read only after it has.
  std::string failure_;
  support::async::Notify notify_;
};

struct FrontEndInputs {
  shell::Shell& shell;
  const Folders& folders;
  const AppContext& context;
  boost::asio::any_io_executor executor;
  // The main server's port once it runs.
  std::function<std::optional<std::uint16_t>()> server_port;
  // What the front-end calls when the user closes the main window: with the tray on, the window is
  // hidden; otherwise the program exits (code 0) through the Lifecycle.
  std::function<void()> close_requested;
  // Where the front-end's commands that wait on files run.
  boost::asio::any_io_executor blocking{};
  // The bridge the program before a restart handed over, served instead of a new one.
  std::optional<shell::BridgeHandover> handover{};
  // What the page's calls wait for.
  std::shared_ptr<SetupDone> set_up{};
};

// The injection points.
struct DesktopParts {
  std::function<std::expected<AppContext, std::string>()> context;
  // The front-end's events over the shell's emitter.
  std::function<std::shared_ptr<domain::FrontendEvents>(shell::Shell&)> frontend_events;
  // The front-end side of the announcements; nothing: only the devices hear them.
  std::function<std::shared_ptr<domain::EventBroadcaster>(std::shared_ptr<domain::FrontendEvents>)>
      frontend_broadcaster;
  std::function<std::shared_ptr<server::session::ConnectionRequestNotifier>(std::shared_ptr<domain::FrontendEvents>)>
      connection_requests;
  // The "icon" scheme's responder over the iconsets.
  std::function<shell::SchemeHandler(std::shared_ptr<const domain::IconsetCatalog>, boost::asio::any_io_executor blocking)>
      icon_scheme;
  std::function<std::expected<std::unique_ptr<FrontEnd>, std::string>(const FrontEndInputs&)> front_end;
  std::function<std::shared_ptr<domain::KeyboardPort>()> keyboard;
  std::function<std::shared_ptr<domain::FileStore>(const Folders&, std::shared_ptr<domain::IconResolver>)> file_store;
  std::function<std::shared_ptr<domain::AudioPlayer>()> audio;
  // Every local address a device can reach this computer at.
  std::function<std::vector<std::string>()> local_addresses;
};

// Every injection point with the program's own part.
DesktopParts program_parts();

struct SetupInputs {
  shell::Shell& shell;
  Folders folders;
  AppContext context;
  DesktopParts parts;
  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor blocking;
  // Every context of the runtime, one a thread, `executor`'s first: the device server spreads its
  // connections over them. Empty when `executor` is the whole runtime.
  std::vector<boost::asio::any_io_executor> runtime_contexts{};
  // What the program before a restart handed over of its front-end bridge.
  std::optional<shell::BridgeHandover> bridge_handover;
  // The device server's listening socket that the program before a restart handed over; -1: none.
  int device_listener = -1;
  // Whether this start is a restart: only then is a taken port tried again for a while, as the
  // program before may still hold it.
  bool restarted = false;
  std::function<void()> close_requested;
  // Called once the start-up task has finished, with the server's port when it runs.
  std::function<void(const AppRuntime&, std::optional<std::uint16_t>)> on_started;
  // Opened by the caller once everything the page's commands reach is in place.
  std::shared_ptr<SetupDone> done = std::make_shared<SetupDone>();
};

// Builds everything and spawns the start-up task. On the main thread: the front-end's bridge starts
// as soon as its parts exist, before the database is waited for; its native window opens last,
// once the start-up task serves the devices, and not at all when an exit was asked for during
// set-up (the start-up then starts no server either). The error is the set-up failure's text (the
// settings check, "Database setup failed: ...", the tray's menu or icon); a front-end started by
// then has been stopped, and no window was opened.
std::expected<std::shared_ptr<AppRuntime>, std::string> setup_app(SetupInputs inputs);

}  // namespace korvel::desktop
