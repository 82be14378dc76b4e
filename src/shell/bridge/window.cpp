#include "shell/bridge/window.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "shell/bridge/bridge.hpp"
#include "shell/native_window.hpp"
#include "platform/process/child_process.hpp"
#include "support/log/log.hpp"

extern char** environ;

namespace korvel::shell::bridge {

namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

WindowEnvironment window_environment() {
  return WindowEnvironment{environment_text("KORVEL_WINDOW"),
                           environment_text("DISPLAY") || environment_text("WAYLAND_DISPLAY"),
                           native_window_module_present(), native_window_module_path()};
}

WindowChoice choose_window(const WindowEnvironment& environment) {
  std::string requested = environment.requested.value_or("auto");
  std::optional<std::string> warning;
  if (requested != "auto" && requested != "native" && requested != "browser" && requested != "none") {
    warning = fmt::format("KORVEL_WINDOW={} is not one of auto, native, browser, none; choosing as for auto", requested);
    requested = "auto";
  }
  if (requested == "none") return WindowChoice{WindowKind::none, warning};
  if (!environment.has_display) {
    if (requested != "auto") warning = fmt::format("no display for the {} window: running without a window", requested);
    return WindowChoice{WindowKind::none, warning};
  }
  if (requested == "native" || requested == "auto") {
    if (environment.native_built) return WindowChoice{WindowKind::native, warning};
    // A copy of the program without its module beside it is told where the module should be.
    if (requested == "native") {
      warning = environment.native_module.empty()
                    ? std::string("the native window's module was not found (the program's own path cannot be read): "
                                  "opening the browser instead")
                    : fmt::format("the native window's module was not found at {}: opening the browser instead",
                                  environment.native_module.string());
    }
  }
  return WindowChoice{WindowKind::browser, warning};
}

std::expected<std::future<int>, std::string> open_in_browser(const std::filesystem::path& launch_file,
                                                             const std::string& opener) {
  return run_opener(opener, launch_file.string());
}

std::expected<std::future<int>, std::string> run_opener(const std::string& opener, const std::string& what) {
  std::string program = opener;
  std::string argument = what;
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // In a group of its own, by which what it leaves behind is known once it has come to this program.
  posix_spawnattr_t attributes;
  platform::process::own_group_attributes(attributes);
  // The opener (and the browser it may start) gets the standard streams and nothing else of ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  platform::process::keep_only_standard_streams(actions);
  const int error = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(fmt::format("cannot run {}: {}", opener, std::strerror(error)));

  std::promise<int> exited;
  std::future<int> status = exited.get_future();
  // Reaped on a thread of its own: the opener may stay until the browser it started ends, and the
  // browser, once the opener has gone, is this program's to reap.
  std::thread([pid, exited = std::move(exited)]() mutable {
    platform::process::reap_group_blocking(pid, [&exited](int raw) {
      exited.set_value(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
    });
  }).detach();
  return status;
}

std::expected<FrontendShown, std::string> open_frontend(const Bridge& bridge, const WindowChoice& choice,
                                                        const std::filesystem::path& launch_file,
                                                        const std::string& opener) {
  if (choice.warning) KLOG(warn, "shell::bridge", *choice.warning);
  if (auto written = bridge.write_launch_file(launch_file); !written) return std::unexpected(written.error());
  FrontendShown shown{WindowKind::none, launch_file};
  if (choice.kind == WindowKind::browser) {
    if (auto opened = open_in_browser(launch_file, opener)) {
      shown.kind = WindowKind::browser;
    } else {
      KLOG(warn, "shell::bridge", "Failed to open the browser", {{"error", opened.error()}});
    }
  }
  return shown;
}

}  // namespace korvel::shell::bridge
