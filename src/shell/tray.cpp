#include "shell/tray.hpp"

#include <algorithm>

namespace korvel::shell {

void Tray::set_menu(std::vector<TrayMenuItem> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
}

void Tray::set_handlers(MenuHandler menu, IconHandler icon) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
  icon_ = std::move(icon);
}

void Tray::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

bool Tray::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::vector<TrayMenuItem> Tray::menu() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void Tray::choose(const std::string& item_id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    const bool offered = std::any_of(items_.begin(), items_.end(),
                                     [&](const TrayMenuItem& item) { return item.id == item_id && item.enabled; });
    if (!offered) return;
    handler = menu_;
  }
  if (handler) handler(item_id);
}

void Tray::click(const TrayIconEvent& event) {
  IconHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = icon_;
  }
  if (handler) handler(event);
}

}  // namespace korvel::shell
