#include "server/messages/settings_response.hpp"

#include "server/messages/writing.hpp"

namespace korvel::server::messages {

void PluginSettingsResponse::serialize(std::string& out) const {
  detail::write_payload_message(out, "getPluginSettings", payload);
}

std::expected<std::string, WriteError> SettingsAnswer::to_json() const {
  if (auto ok = detail::check_carried(event.payload); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return detail::request_frame("response", request_id, [&](std::string& out) { event.serialize(out); });
}

}  // namespace korvel::server::messages
