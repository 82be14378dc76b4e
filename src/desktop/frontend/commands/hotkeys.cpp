// The hotkey commands: the permission to send keys asked for and read, and the keyboard's keys and
// modifiers as the editor offers them.

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "domain/keys.hpp"

namespace korvel::support::json {

namespace services = korvel::application::services;

template <>
struct Writer<domain::KeyEntry> {
  static void write(std::string& out, const domain::KeyEntry& key) {
    out += R"({"code":)";
    write_string(out, key.code);
    out += R"(,"label":)";
    write_string(out, key.label);
    out += R"(,"group":)";
    write_string(out, domain::as_str(key.group));
    out += '}';
  }
};
template <>
struct Writer<domain::ModifierEntry> {
  static void write(std::string& out, const domain::ModifierEntry& modifier) {
    out += R"({"modifier":)";
    write_string(out, domain::as_str(modifier.modifier));
    out += R"(,"label":)";
    write_string(out, modifier.label);
    out += R"(,"name":)";
    write_string(out, modifier.name);
    out += '}';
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

std::shared_ptr<services::HotkeyService> hotkeys_of(const Call& call) {
  return require_handle(call, &AppRuntime::hotkey_service, "HotkeyService");
}

awaitable<Answer> request_hotkey_permission(CallPtr call) {
  hotkeys_of(*call)->request_permission();
  co_return respond(domain::Result<void>{});
}

awaitable<Answer> get_hotkey_permission(CallPtr call) {
  co_return respond(domain::Result<bool>(hotkeys_of(*call)->has_permission()));
}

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
