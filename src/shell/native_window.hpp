#pragma once
// The native window: a WebKitGTK web view in a window of its own, built into the module
// "korvel-window.so" beside the executable and loaded only when the window opens, so that a
// program without a display never loads GTK or WebKit. The view is given the bridge's launch
// address directly; the pages it shows keep the bridge's content-security policy; it navigates
// only within the origins it is given, and a link to anywhere else goes to `open_external`.
//
// Every call, and every callback, is on the main loop's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/icon.hpp"

namespace korvel::shell {

// Where the window is and how large, in the desktop's logical pixels; the size when not maximised.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maximized = false;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

struct NativeWindowOptions {
  std::string title;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t min_width = 0;
  std::int32_t min_height = 0;
  std::optional<IconImage> icon;
  // Shown as soon as it is made; otherwise it stays hidden until its page has loaded (below).
  bool visible = false;
  // Whether the shell takes files dropped onto the window for itself. It has no use of its own for
  // them, so it then refuses them; otherwise the view lets the page have them as web drag events.
  bool drag_drop_enabled = false;
  // What the view loads first: the bridge's address with its token.
  std::string url;
  // Origins ("http://127.0.0.1:1234") the view may navigate to; asked at each navigation, since
  // the main server (whose pages the front-end frames) starts after the window.
  std::function<std::vector<std::string>()> allowed_origins;
  // A saved place to open at; nothing: the system places the window at its default size.
  std::optional<WindowGeometry> geometry;
  // The front-end's page has loaded and the window has shown itself.
  std::function<void()> loaded;
  // The user asked to close the window; it stays open unless the callback hides it.
  std::function<void()> close_requested;
  // A link the user followed to an address outside the allowed origins.
  std::function<void(const std::string& url)> open_external;
  // The view's own failures and notices, for the program's log.
  std::function<void(bool warning, const std::string& message)> log;
  // The display server's time of the user's last input in the window this one takes the place of
  // (the window before a restart, which the user asked for it from): the window is first shown as
  // one the user asked for at that moment, so that the desktop brings it to the front as it would
  // that window. 0: none, the first show is as any program's.
  std::uint32_t user_time = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // Un-minimises, shows and focuses the window.
  virtual void reveal() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // Where the window is now (its last size and place when not maximised).
  virtual WindowGeometry geometry() const = 0;
  // The address its page shows now; empty before the first load.
  virtual std::string address() const = 0;
  // The display server's time of the user's last input in the program's windows; 0 where the
  // display does not tell it (none yet, or not X11).
  virtual std::uint32_t user_time() const = 0;
};

// The module's entry point, as the loader finds it.
using OpenNativeWindowEntry = void (*)(const NativeWindowOptions* options, std::unique_ptr<NativeWindow>* window,
                                       std::string* error);
inline constexpr const char* native_window_module_file = "korvel-window.so";
inline constexpr const char* native_window_entry_name = "korvel_open_native_window";

// Where the module is looked for: beside the executable; empty when the executable's own path
// cannot be read.
std::filesystem::path native_window_module_path();
// Whether the module is there beside the executable.
bool native_window_module_present();

// Loads the module and opens the window, hidden unless `visible`. Fails when the module cannot be
// loaded, when GTK finds no display it can open, or when the view cannot be made.
std::expected<std::unique_ptr<NativeWindow>, std::string> open_native_window(const NativeWindowOptions& options);

// The window-state file: {"<label>": {"x", "y", "width", "height", "maximized"}, ...}. Reading
// gives nothing for a missing or unreadable file or label; a stored size below `min` is raised to
// it. Writing keeps the other labels' entries and replaces the file at once (temporary file and
// rename); the error says why it could not.
std::optional<WindowGeometry> read_window_state(const std::filesystem::path& file, const std::string& label,
                                                std::int32_t min_width, std::int32_t min_height);
std::expected<void, std::string> write_window_state(const std::filesystem::path& file, const std::string& label,
                                                    const WindowGeometry& geometry);

// Writes one label's entry of the window-state file off the thread that asks: each write flushes
// the file to disk, which the main loop must not wait for at every close to the tray. At most one
// geometry waits to be written; a newer one replaces it (only the latest place matters). One write
// runs at a time, so an older geometry never lands after a newer one.
class WindowStateWriter {
 public:
  // `post` runs a job on the blocking pool; `failed` hears why a write failed (on the writing thread).
  WindowStateWriter(std::filesystem::path file, std::string label, std::function<void(std::function<void()>)> post,
                    std::function<void(const std::string&)> failed);

  // Copies the geometry and returns; the write runs through `post`.
  void save_soon(const WindowGeometry& geometry);
  // Writes the geometry before it returns, on the calling thread (the exit, when nothing more of
  // the pool may be relied on); a write given to the pool before it is then not made.
  void save_now(const WindowGeometry& geometry);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvel::shell
