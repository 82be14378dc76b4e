// The program's own parts for every injection point of set-up: the bridge and its window, the
// front-end's events, the icon scheme, and the platform adapters. A part that cannot start (the
// audio engine) is replaced by a stand-in that refuses or drops, never one that lets through.

#include <future>
#include <mutex>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/adapters/connection_request_notifier.hpp"
#include "desktop/bootstrap.hpp"
#include "desktop/context/application_context.hpp"
#include "desktop/context/embedded_assets.hpp"
#include "desktop/context/permissions.hpp"
#include "desktop/frontend/calls.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "desktop/frontend/events.hpp"
#include "desktop/frontend/opener.hpp"
#include "desktop/icon_protocol.hpp"
#include "desktop/main_window.hpp"
#include "platform/audio.hpp"
#include "platform/audio/adapter.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_store.hpp"
#include "platform/keyboard.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/window.hpp"
#include "shell/native_window.hpp"
#include "support/async/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop {

namespace {

constexpr std::string_view program_log = "desktop_lib::app";
// Where the main window's size, place and maximised state are kept between runs.
constexpr const char* window_state_file = ".window-state.json";

// The screen a page's address names after "#", when it is one the hand-over may carry.
std::string screen_of(std::string_view address) {
  const std::size_t hash = address.find('#');
  if (hash == std::string_view::npos) return {};
  const std::string_view screen = address.substr(hash + 1);
  return shell::handover_screen_allowed(screen) ? std::string(screen) : std::string();
}

// The bridge with the window or browser opened on it. The native window opens at the end of
// set-up, on the main thread, once the devices are served: loading GTK and WebKit and starting the
// view's processes is most of the time a window takes to show, and no device needs to wait for it.
class BridgeFrontEnd final : public FrontEnd {
 public:
  BridgeFrontEnd(shell::bridge::Bridge bridge, shell::bridge::FrontendShown shown,
                 boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking, shell::MainLoop& loop,
                 std::filesystem::path state_file)
      : bridge_(std::move(bridge)),
        executor_(std::move(executor)),
        loop_(loop),
        window_state_(std::move(state_file), context::main_window_label,
                      [blocking = std::move(blocking)](std::function<void()> job) {
                        support::async::post_blocking(blocking, std::move(job), "window state save");
                      },
                      [](const std::string& error) {
                        KLOG(warn, program_log, "The window's size and place could not be saved", {{"error", error}});
                      }),
        shown_(std::move(shown)) {}

  // What open_window() opens: where the window cannot open, the browser is opened on the launch
  // file instead, as `fallback` says.
  struct NativeWindowPlan {
    shell::NativeWindowOptions options;
    shell::bridge::WindowChoice fallback;
    std::filesystem::path launch_file;
  };
  void plan_native_window(NativeWindowPlan plan) { plan_ = std::move(plan); }

  // On the main thread (set-up's), once.
  void open_window() override {
    if (!plan_) return;
    NativeWindowPlan plan = std::move(*plan_);
    plan_.reset();
    auto opened = shell::open_native_window(plan.options);
    if (opened) {
      native_ = std::move(*opened);
      KLOG(info, program_log, "The main window opened");
      return;
    }
    KLOG(warn, program_log, "The native window cannot open; the browser shows the front-end instead",
         {{"error", opened.error()}});
    plan.fallback.kind = shell::bridge::WindowKind::browser;
    auto shown = shell::bridge::open_frontend(bridge_, plan.fallback, plan.launch_file);
    std::lock_guard lock(shown_mutex_);
    if (shown) {
      shown_ = std::move(*shown);
    } else {
      KLOG(warn, program_log, "The program runs without a front-end",
           {{"error", "the front-end's launch file cannot be written: " + shown.error()}});
      shown_ = shell::bridge::FrontendShown{shell::bridge::WindowKind::none, plan.launch_file};
    }
  }

  std::string where() const override {
    std::lock_guard lock(shown_mutex_);
    if (shown_.kind == shell::bridge::WindowKind::none) return shown_.launch_file.string();
    return bridge_.address();
  }

  // On the main loop, which runs once set-up (and so the window's opening) has ended.
  void reveal_main_window() override {
    loop_.post([this] {
      if (stopped_) return;
      if (native_) {
        native_->reveal();
        KLOG(info, program_log, "The main window was shown", {{"pages", bridge_.pages()}});
        return;
      }
      // The window is the user's browser: showing it again means opening the page again, unless a
      // page shows the front-end already. That page is what asks, once it has rendered; opening
      // another would only add a tab, which would ask again once rendered.
      if (bridge_.pages() > 0) return;
      const shell::bridge::FrontendShown shown = [this] {
        std::lock_guard lock(shown_mutex_);
        return shown_;
      }();
      if (shown.kind == shell::bridge::WindowKind::none) {
        KLOG(info, program_log, "No window was opened; the front-end is at", {{"where", shown.launch_file.string()}});
        return;
      }
      if (auto opened = shell::bridge::open_in_browser(shown.launch_file); !opened) {
        KLOG(warn, program_log, "Failed to open the browser", {{"error", opened.error()}});
      }
    });
  }

  // A browser tab cannot be hidden from here.
  void hide_main_window() override {
    loop_.post([this] {
      if (stopped_ || !native_ || !native_->visible()) return;
      window_state_.save_soon(native_->geometry());
      native_->hide();
      KLOG(info, program_log, "The main window was hidden");
    });
  }

  // On the main thread, once the loop has ended.
  std::optional<shell::BridgeHandover> hand_over() override {
    auto kept = bridge_.hand_over();
    if (kept) {
      // A browser tab stays and keeps its screen; the native window is made again by the program
      // started next, which opens it on the screen this one showed.
      // The new window is first shown with the time of the user's last input in this one (the click
      // that asked for the restart, or one since), so that the desktop brings it to the front.
      if (native_ && !stopped_) {
        kept->screen = screen_of(native_->address());
        kept->user_time = native_->user_time();
      }
      return std::move(*kept);
    }
    KLOG(warn, program_log, "The front-end bridge cannot be handed over", {{"error", kept.error()}});
    return std::nullopt;
  }

  // On the main thread, once the loop has ended or when set-up failed.
  void stop() override {
    stopped_ = true;
    if (native_) {
      if (native_->visible()) window_state_.save_now(native_->geometry());
      native_.reset();
    }
    auto done = boost::asio::co_spawn(executor_, bridge_.stop(), boost::asio::use_future);
    done.wait();
  }

 private:
  shell::bridge::Bridge bridge_;
  boost::asio::any_io_executor executor_;
  shell::MainLoop& loop_;
  // A close to the tray writes on the blocking pool; the exit writes at once.
  shell::WindowStateWriter window_state_;
  // Touched on the main thread only.
  std::optional<NativeWindowPlan> plan_;
  std::unique_ptr<shell::NativeWindow> native_;
  bool stopped_ = false;
  // What was opened in the end; where() is asked from the runtime.
  mutable std::mutex shown_mutex_;
  shell::bridge::FrontendShown shown_;
};

// The page may call before set-up has built what its commands reach (the window opens beside it):
// such a call waits for it, and is answered as any other once it is there, or with set-up's
// failure once that has failed.
boost::asio::awaitable<std::string> invoke_once_set_up(std::shared_ptr<SetupDone> set_up, shell::Shell* shell,
                                                       boost::asio::any_io_executor executor,
                                                       boost::asio::any_io_executor blocking,
                                                       std::string version,
                                                       std::shared_ptr<domain::DialogPort> dialogs,
                                                       std::shared_ptr<frontend::UrlOpener> opener, std::string cmd,
                                                       shell::Json args) {
  if (set_up) {
    if (std::optional<std::string> failed = co_await set_up->wait()) {
      co_return shell::bridge::envelope_text(shell::Json{{"ok", false}, {"error", std::move(*failed)}});
    }
  }
  co_return co_await frontend::invoke_from_page(shell, std::move(executor), std::move(blocking), std::move(version),
                                                std::move(dialogs), std::move(opener),
                                                std::move(cmd), std::move(args));
}

std::vector<std::string> loopback_origins(std::uint16_t port) {
  return {fmt::format("http://127.0.0.1:{}", port), fmt::format("http://localhost:{}", port)};
}

// The main window of the compiled-in record, on the bridge's own address.
shell::NativeWindowOptions main_window_options(
    const FrontEndInputs& inputs, const context::ApplicationContext& application, const shell::bridge::Bridge& bridge,
    std::shared_ptr<frontend::UrlOpener> opener) {
  const context::WindowConfig& config = application.configuration.windows.at(0);
  shell::NativeWindowOptions options = window_options(config);
  if (application.default_window_icon) {
    const context::WindowIcon& icon = *application.default_window_icon;
    options.icon = shell::IconImage{icon.width, icon.height, icon.rgba};
  }
  options.url = bridge.launch_url(inputs.handover ? inputs.handover->screen : std::string());
  if (inputs.handover) options.user_time = inputs.handover->user_time;
  // The bridge's own pages, and the main server's, which the front-end frames (plugin editors).
  options.allowed_origins = [own = bridge.port(), server_port = inputs.server_port] {
    std::vector<std::string> origins = loopback_origins(own);
    if (const std::optional<std::uint16_t> port = server_port()) {
      for (std::string& origin : loopback_origins(*port)) origins.push_back(std::move(origin));
    }
    return origins;
  };
  options.geometry = shell::read_window_state(inputs.folders.data / window_state_file, config.label,
                                              options.min_width, options.min_height);
  options.loaded = [] { KLOG(info, program_log, "The main window's page has loaded"); };
  options.close_requested = inputs.close_requested;
  options.open_external = [opener = std::move(opener)](const std::string& url) {
    if (!frontend::url_may_be_opened(url)) {
      KLOG(warn, program_log, "A link the window does not open was refused");
      return;
    }
    if (auto opened = opener->open(url); !opened) {
      KLOG(warn, program_log, "Failed to open a link", {{"error", opened.error()}});
    }
  };
  options.log = [](bool warning, const std::string& message) {
    if (warning) {
      KLOG(warn, program_log, message);
    } else {
      KLOG(info, program_log, message);
    }
  };
  return options;
}

std::expected<std::unique_ptr<FrontEnd>, std::string> start_front_end(const FrontEndInputs& inputs,
                                                                      const context::ApplicationContext& application) {
  const context::EmbeddedAssetTable& assets = application.assets;
  shell::Shell* shell = &inputs.shell;
  const Folders& folders = inputs.folders;
  const std::shared_ptr<frontend::UrlOpener> opener = frontend::make_url_opener();
  shell::bridge::BridgeOptions options;
  options.invoke = [shell, executor = inputs.executor, blocking = inputs.blocking,
                    version = inputs.context.version, dialogs = platform::make_dialogs(), opener,
                    set_up = inputs.set_up](std::string cmd, shell::Json args) {
    return invoke_once_set_up(set_up, shell, executor, blocking, version, dialogs, opener,
                              std::move(cmd), std::move(args));
  };
  if (auto icons = shell->schemes().find("icon")) options.schemes.emplace("icon", *icons);
  options.assets = [assets](std::string_view key) { return assets.get(key); };
  options.start_page = start_page(application.configuration.windows.at(0));
  for (const context::ContentSecurityHash& hash : assets.csp_hashes(options.start_page)) {
    options.script_hashes.emplace_back(hash.text);
  }
  options.files_dir = folders.data / "files";
  options.main_server_port = inputs.server_port;
  options.standing = [shell] { return shell->events().standing(); };
  options.handover = inputs.handover;
  const bool taken_over = options.handover.has_value();
  auto bridge = shell::bridge::Bridge::start(inputs.executor, std::move(options));
  if (!bridge) return std::unexpected("the front-end bridge cannot listen: " + bridge.error());
  KLOG(info, "desktop_lib::bootstrap", "front-end bridge listening", {{"address", bridge->address()}});
  shell->events().add_target([bridge = *bridge](std::string_view event, const shell::Json& payload) {
    if (auto sent = bridge.emit(event, payload); !sent) {
      KLOG(warn, program_log, "An event did not reach the front-end", {{"event", event}, {"error", sent.error()}});
    }
  });
  shell::bridge::WindowChoice choice = shell::bridge::choose_window(shell::bridge::window_environment());
  // After a restart the browser tab of the program before is still open on this same bridge.
  const bool tab_stays = taken_over && choice.kind == shell::bridge::WindowKind::browser;
  if (tab_stays) choice.kind = shell::bridge::WindowKind::none;
  const std::filesystem::path launch_file = folders.data / "open-korvel.html";
  if (choice.kind == shell::bridge::WindowKind::native) {
    if (choice.warning) KLOG(warn, "shell::bridge", *choice.warning);
    choice.warning.reset();
    // The native view is handed the address itself: no launch file holds its token.
    auto front_end = std::make_unique<BridgeFrontEnd>(
        *bridge, shell::bridge::FrontendShown{shell::bridge::WindowKind::native, {}}, inputs.executor, inputs.blocking,
        shell->loop(), folders.data / window_state_file);
    front_end->plan_native_window({main_window_options(inputs, application, *bridge, opener), choice, launch_file});
    return front_end;
  }
  auto opened = shell::bridge::open_frontend(*bridge, choice, launch_file);
  if (!opened) return std::unexpected("the front-end's launch file cannot be written: " + opened.error());
  shell::bridge::FrontendShown shown = std::move(*opened);
  if (tab_stays) shown.kind = shell::bridge::WindowKind::browser;
  return std::make_unique<BridgeFrontEnd>(*bridge, std::move(shown), inputs.executor, inputs.blocking, shell->loop(),
                                          folders.data / window_state_file);
}

}  // namespace

DesktopParts program_parts() {
  DesktopParts parts;
  auto application = std::make_shared<std::optional<context::ApplicationContext>>();
  parts.context = [application]() -> std::expected<AppContext, std::string> {
    *application = context::build_shell_context(context::embedded_asset_table());
    AppContext made{(*application)->configuration.version, std::nullopt};
    if (const auto& icon = (*application)->default_window_icon) {
      made.window_icon = shell::IconImage{icon->width, icon->height, icon->rgba};
    }
    return made;
  };
  parts.frontend_events = [](shell::Shell& shell) -> std::shared_ptr<domain::FrontendEvents> {
    return std::make_shared<frontend::ShellFrontendEvents>(
        [&shell](std::string_view event, const domain::JsonValue& payload) -> std::expected<void, std::string> {
          if (auto sent = shell.events().emit(event, payload); !sent) return std::unexpected(sent.error().to_string());
          return {};
        });
  };
  parts.frontend_broadcaster =
      [](std::shared_ptr<domain::FrontendEvents> events) -> std::shared_ptr<domain::EventBroadcaster> {
    return std::make_shared<frontend::FrontendEventBroadcaster>(std::move(events));
  };
  parts.connection_requests = [](std::shared_ptr<domain::FrontendEvents> frontend) {
    return adapters::make_connection_request_notifier(std::move(frontend));
  };
  parts.icon_scheme = [](std::shared_ptr<const domain::IconsetCatalog> catalog,
                         boost::asio::any_io_executor blocking) -> shell::SchemeHandler {
    return icon_protocol(std::move(blocking), [catalog] { return catalog; });
  };
  parts.front_end = [application](const FrontEndInputs& inputs) {
    return start_front_end(inputs, **application);
  };
  parts.keyboard = [] { return platform::make_keyboard(); };
  parts.file_store = [](const Folders& folders, std::shared_ptr<domain::IconResolver> icons) {
    return platform::make_file_store(folders.data, std::move(icons));
  };
  parts.audio = []() -> std::shared_ptr<domain::AudioPlayer> {
    auto engine = platform::audio::make_audio_adapter();
    if (engine) return *engine;
    // Sounds then fail with the engine's own "not running" text; the rest of the program runs.
    KLOG(error, program_log, "The audio engine could not start", {{"error", engine.error()}});
    return platform::make_audio_player();
  };
  parts.local_addresses = frontend::commands::this_computers_device_addresses;
  return parts;
}

}  // namespace korvel::desktop
