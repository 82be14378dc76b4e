#pragma once
// Which of the shell's own plugin commands ("plugin:<plugin>|<command>") the front-end may call:
// the compiled-in grants of the main window, with the argument scopes of the opener and shell
// plugins. Everything is refused unless granted; a granted command that this shell does
// not carry out answers "unsupported". The program's own commands (no "plugin:" prefix) are not
// decided here.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "domain/json_value.hpp"

namespace korvel::desktop::context {

enum class CallerOrigin : std::uint8_t { local, remote };

enum class AccessDecision : std::uint8_t {
  own_command,  // not a plugin command: the table does not decide it
  refused,
  run,
  unsupported,  // granted, but not carried out by this shell
};

struct FrontendCall {
  std::string_view key;     // "plugin:opener|open_url"
  std::string_view window;  // the calling window's label
  CallerOrigin origin = CallerOrigin::local;
  const domain::JsonValue* args = nullptr;  // the call's argument object, if any
};

// The granted keys in ascending byte order.
std::span<const std::string_view> granted_command_keys();

AccessDecision check_frontend_call(const FrontendCall& call);

}  // namespace korvel::desktop::context
