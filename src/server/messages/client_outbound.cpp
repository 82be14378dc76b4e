#include "server/messages/client_outbound.hpp"

#include "support/json/writers.hpp"

namespace korvel::support::json {

template <>
struct Writer<server::messages::ClientOutboundEvent> {
  static void write(std::string& out, const server::messages::ClientOutboundEvent& event) { event.serialize(out); }
};

}  // namespace korvel::support::json

namespace korvel::server::messages {

void ClientOutboundEvent::serialize(std::string& out) const { support::json::write_tagged(out, "event", value); }

std::expected<std::string, WriteError> ClientOutboundMessage::to_json() const {
  if (const auto* response = std::get_if<Response>(&value)) {
    return response->to_json();
  }
  std::string out;
  support::json::write_tagged(out, "type", std::get<Event>(value));
  return out;
}

}  // namespace korvel::server::messages
