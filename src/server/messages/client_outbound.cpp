#include "server/messages/client_outbound.hpp"

#include "server/messages/writing.hpp"
#include "support/json/writers.hpp"

namespace korvel::server::messages {

using namespace detail;
using support::json::write_as;

namespace {

struct OutboundEventWriter {
  std::string& out;

  void operator()(const ClientOutboundEvent::ConnectionPending&) { open_message(out, "connectionPending"); }
  void operator()(const ClientOutboundEvent::ConnectionRejected& e) {
    open_message(out, "connectionRejected");
    key(out, "reason");
    write_as(out, e.reason);
  }
  void operator()(const ClientOutboundEvent::ClientDeleted&) { open_message(out, "clientDeleted"); }
  void operator()(const ClientOutboundEvent::ClientState& e) {
    open_message(out, "clientState");
    key(out, "payload");
    write_as(out, e.payload);
  }
  void operator()(const ClientOutboundEvent::ProfileChanged& e) {
    open_message(out, "profileChanged");
    key(out, "payload");
    write_i32(out, e.profile_id);
  }
  void operator()(const ClientOutboundEvent::ItemsState& e) {
    open_message(out, "itemsState");
    key(out, "payload");
    write_as(out, e.items);
  }
  void operator()(const ClientOutboundEvent::CurrentStateChanged&) { open_message(out, "currentStateChanged"); }
};

}  // namespace

void ClientOutboundEvent::serialize(std::string& out) const {
  std::visit(OutboundEventWriter{out}, value);
  out.push_back('}');
}

std::expected<std::string, WriteError> ClientOutboundMessage::to_json() const {
  if (const auto* response = std::get_if<Response>(&value)) {
    return response->to_json();
  }
  return event_frame([&](std::string& out) { std::get<Event>(value).event.serialize(out); });
}

}  // namespace korvel::server::messages
