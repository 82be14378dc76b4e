// The hotkey commands: the permission to send keys asked for and read, and the keyboard's keys and
// modifiers as the editor offers them.

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "domain/keys.hpp"

namespace korvel::support::json {

namespace services = korvel::application::services;

// The quoted text is the key in the written record and the pointer is the C++ member it comes
// from, so a member can be renamed without changing what the frontend reads, while changing the
// text breaks it.
template <>
struct RecordTraits<domain::KeyEntry> {
  using R = domain::KeyEntry;
  static constexpr std::string_view name = "HotkeyKeyDto";
  static constexpr auto fields() {
    return std::make_tuple(field("code", &R::code), field("label", &R::label), field("group", &R::group));
  }
};
template <>
struct RecordTraits<domain::ModifierEntry> {
  using R = domain::ModifierEntry;
  static constexpr std::string_view name = "HotkeyModifierDto";
  static constexpr auto fields() {
    return std::make_tuple(field("modifier", &R::modifier), field("label", &R::label), field("name", &R::name));
  }
};
template <>
struct RecordTraits<services::HotkeyKeyboardDto> {
  using R = services::HotkeyKeyboardDto;
  static constexpr std::string_view name = "HotkeyKeyboardDto";
  static constexpr auto fields() { return std::make_tuple(field("keys", &R::keys), field("modifiers", &R::modifiers)); }
};
}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

namespace hotkey_handlers {

using boost::asio::awaitable;
namespace services = application::services;

// Each handler below takes the service through here. The returned shared_ptr shares ownership, so
// the service stays alive until the handler's expression is done.
std::shared_ptr<services::HotkeyService> hotkeys_of(const Call& call) {
  return require_handle(call, &AppRuntime::hotkey_service, "HotkeyService");
}

// Answers with an empty success once request_permission returns. The answer does not say whether
// permission was granted; the frontend learns that from get_hotkey_permission.
awaitable<Answer> request_hotkey_permission(CallPtr call) {
  hotkeys_of(*call)->request_permission();
  co_return respond(domain::Result<void>{});
}

// The bool is wrapped in a Result, so a missing permission goes out as a successful answer of
// false and not as an error.
awaitable<Answer> get_hotkey_permission(CallPtr call) {
  co_return respond(domain::Result<bool>(hotkeys_of(*call)->has_permission()));
}

// The layout is fixed to Standard here; the command takes no arguments, so the frontend cannot ask
// for another one.
awaitable<Answer> get_hotkey_keyboard(CallPtr call) {
  co_return respond(
      domain::Result<services::HotkeyKeyboardDto>(hotkeys_of(*call)->describe_keyboard(domain::KeyboardLayout::Standard)));
}

}  // namespace hotkey_handlers

std::vector<CommandRow> hotkey_commands() {
  using namespace hotkey_handlers;
  return {
      CommandRow("request_hotkey_permission", handler<request_hotkey_permission>),
      CommandRow("get_hotkey_permission", handler<get_hotkey_permission>),
      CommandRow("get_hotkey_keyboard", handler<get_hotkey_keyboard>),
  };
}

}  // namespace korvel::desktop::frontend::commands
