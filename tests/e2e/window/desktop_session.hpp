#pragma once
// A desktop of the test's own for the native window and the tray: an Xvfb display on a number it
// picks itself, a private D-Bus session, a small status-notifier watcher on that bus (standing in
// for the desktop's tray, which answers whether a host shows items), and the X calls a window
// manager or a user would make (find the program's window, close it, move it).

#include <sys/types.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::test {

// Xvfb; `name()` is ":<n>". Throws when it cannot start (the caller skips with the reason).
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  const std::string& name() const { return name_; }
  Display* x() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
  Display* display_ = nullptr;
};

// A dbus-daemon of its own; `address()` is what DBUS_SESSION_BUS_ADDRESS names. Its socket lies in a
// folder of its own: the daemon is killed at the end and never removes it.
class SessionBus {
 public:
  SessionBus();
  const std::string& address() const { return address_; }

 private:
  TempDir folder_{"korvel-bus"};
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// Owns org.kde.StatusNotifierWatcher on the bus and records the items that register; talks to an
// item as a tray host would.
class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher(const std::string& address, bool host);
  ~StatusNotifierWatcher();

  // The bus name of the first item registered within `limit`.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds limit);
  // Whether someone owns `name` on the bus.
  bool has_owner(const std::string& name);
  // The labels of the item's menu, in order.
  std::vector<std::string> menu_labels(const std::string& item);
  // A click on the menu entry numbered `entry` (from 1), as a tray sends it.
  void click_menu_entry(const std::string& item, int entry);
  // The host's activation of the item (its left click).
  void activate(const std::string& item);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The top-level window of process `pid` with this title, if it has one.
std::optional<Window> find_window(Display* display, pid_t pid, const std::string& title,
                                  std::chrono::milliseconds limit,
                                  std::chrono::milliseconds poll = std::chrono::milliseconds(50));
// Waits until the window is (or is no longer) viewable.
bool wait_viewable(Display* display, Window window, bool viewable, std::chrono::milliseconds limit,
                   std::chrono::milliseconds poll = std::chrono::milliseconds(50));
struct WindowBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
WindowBox window_box(Display* display, Window window);
// What a window manager sends when the user closes the window.
void request_close(Display* display, Window window);
void move_resize(Display* display, Window window, const WindowBox& box);

// The bridge's launch address (with its token) that the program `pid` handed its window's view. No
// file holds it when the window is native, so the caller, which started the program, reads it from
// the program's memory as a debugger would. Nothing when it is not found.
std::optional<std::string> launch_url_in_memory(pid_t pid);

// What the window shows, as the display has it: one 0xRRGGBB value a pixel, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};
// Nothing when the window cannot be read (not mapped, or gone).
std::optional<Screenshot> capture(Display* display, Window window);

}  // namespace korvel::test
