/*
 * Turns a settings answer into frame text. The payload is checked first, so one that cannot be
 * written gives an error and no partial text.
 */
#include "server/messages/settings_response.hpp"

#include "server/messages/writing.hpp"
#include "support/json/writers.hpp"

namespace korvel::server::messages {

std::expected<std::string, WriteError> SettingsAnswer::to_json() const {
  if (auto ok = detail::check_carried(event.payload); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::string out;
  support::json::write_tagged(out, "type", *this);
  return out;
}

}  // namespace korvel::server::messages
