#pragma once
// The tray icon with its menu, a StatusNotifierItem on the session bus with its menu over the
// dbusmenu interface. It is built whether or not a tray can show it; while visible it holds the
// bus name "org.kde.StatusNotifierItem-<pid>-1" and registers with the desktop's watcher, and
// while hidden it lets the name go, which takes it off every tray. A host's activation (its left
// click) arrives as a left-button release, a menu entry's "clicked" as a choice of its id; both
// reach the handlers on the main loop.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/icon.hpp"

namespace korvel::shell {

class MainLoop;

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Down, Up };

struct TrayIconEvent {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

class Tray {
 public:
  using MenuHandler = std::function<void(const std::string& item_id)>;
  using IconHandler = std::function<void(const TrayIconEvent&)>;

  // Fails for an icon whose pixels do not fill its size, and for a menu entry without an id or a
  // text or whose id another entry has. Nothing is shown until set_visible(true).
  static std::expected<std::shared_ptr<Tray>, std::string> build(std::string id, std::string title,
                                                                 std::optional<IconImage> icon,
                                                                 std::vector<TrayMenuItem> menu, MainLoop& loop);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_handlers(MenuHandler menu, IconHandler icon);
  // Any thread; the bus work is done on the main loop.
  void set_visible(bool visible);
  bool visible() const;
  // Whether a tray on the desktop shows the icon now: it is visible, the desktop's watcher took
  // it, and the watcher has a host that draws items.
  bool shown() const;
  std::vector<TrayMenuItem> menu() const;

  // What the desktop delivers: a choice of a menu entry (ignored when no entry has that id or it
  // is disabled), a click on the icon.
  void choose(const std::string& item_id);
  void click(const TrayIconEvent& event);

  // Takes the icon off the bus at once; on the main thread, after the loop has ended.
  void close();

  struct Impl;

 private:
  explicit Tray(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::shell
