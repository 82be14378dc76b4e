#pragma once
// The tray icon with its menu. This build has no desktop tray library, so the icon is shown
// nowhere; it still keeps its menu and visibility and delivers clicks and menu choices to its
// handlers, which is how tests (and any later real tray) drive it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::shell {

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

  void set_menu(std::vector<TrayMenuItem> items);
  void set_handlers(MenuHandler menu, IconHandler icon);
  void set_visible(bool visible);
  bool visible() const;
  std::vector<TrayMenuItem> menu() const;

  // What the desktop would deliver: a choice of a menu entry (ignored when no entry has that id or
  // it is disabled), a click on the icon.
  void choose(const std::string& item_id);
  void click(const TrayIconEvent& event);

 private:
  mutable std::mutex mutex_;
  std::vector<TrayMenuItem> items_;
  MenuHandler menu_;
  IconHandler icon_;
  bool visible_ = false;
};

}  // namespace korvel::shell
