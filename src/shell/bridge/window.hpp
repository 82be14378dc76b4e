#pragma once
// Where the front-end is shown: KORVEL_WINDOW chooses "auto" (the default), "native", "browser" or
// "none". The native window is the web view of shell/native_window.hpp, chosen when its module is
// there (and opened by the caller, which falls back to the browser when it cannot load); the
// browser is the user's, opened on the bridge's launch file so that the token never appears on a
// command line; without a display there is no window at all and the program runs on headless.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

namespace korvel::shell::bridge {

class Bridge;

enum class WindowKind { native, browser, none };

struct WindowEnvironment {
  std::optional<std::string> requested;  // KORVEL_WINDOW
  bool has_display = false;              // DISPLAY or WAYLAND_DISPLAY set
  bool native_built = false;             // the native window's module is there
  std::filesystem::path native_module{};  // where that module was looked for
};

struct WindowChoice {
  WindowKind kind = WindowKind::none;
  // Why the request could not be followed as asked, for the log.
  std::optional<std::string> warning;
};

WindowEnvironment window_environment();
WindowChoice choose_window(const WindowEnvironment& environment);

// Runs `opener` (found on PATH) with the launch file as its one argument. The future gets the
// opener's exit status (128 + n when a signal ended it) once it has ended; nobody has to wait for it.
std::expected<std::future<int>, std::string> open_in_browser(const std::filesystem::path& launch_file,
                                                             const std::string& opener = "xdg-open");

// The same for any one argument (a file or an address): it is handed over as it stands, never
// through a shell.
std::expected<std::future<int>, std::string> run_opener(const std::string& opener, const std::string& what);

struct FrontendShown {
  WindowKind kind = WindowKind::none;  // what was opened in the end
  std::filesystem::path launch_file;   // where the way in was written
};

// Writes the bridge's launch file at `launch_file` and opens the browser on it when that is the
// choice (a native window is opened by the caller instead, on the address itself). Without a
// window (chosen so, or the opener failed, which is logged) the file stays for the user to open.
// Fails only when the file cannot be written.
std::expected<FrontendShown, std::string> open_frontend(const Bridge& bridge, const WindowChoice& choice,
                                                        const std::filesystem::path& launch_file,
                                                        const std::string& opener = "xdg-open");

}  // namespace korvel::shell::bridge
