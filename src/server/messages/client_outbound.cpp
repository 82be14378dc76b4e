/*
 * Turns a message for a device into frame text: a response writes itself, an event through its
 * record description.
 */
#include "server/messages/client_outbound.hpp"

#include "support/json/writers.hpp"

namespace korvel::server::messages {

std::expected<std::string, WriteError> ClientOutboundMessage::to_json() const {
  if (const auto* response = std::get_if<Response>(&value)) {
    return response->to_json();
  }
  return support::json::to_json_text(*this);
}

}  // namespace korvel::server::messages
