/*
 * Turns typed outbound messages into JSON texts by wrapping each in its role's envelope and
 * calling to_json, which gives the text or a WriteError. The encode functions for events and
 * settings pass that error on unlogged. It is logged, and the message dropped, in encode_outbound
 * or send_client_event.
 */
#include "server/state/encoding.hpp"

#include <fmt/format.h>

#include "support/log/log.hpp"

namespace korvel::server::state {

namespace msg = messages;

std::optional<std::string> encode_outbound(EncodeResult result, std::string_view label) {
  if (result) return std::move(*result);
  KLOG(error, "server::session::broadcaster",
       fmt::format("Failed to serialize {} message: {}", label, result.error().to_string()));
  return std::nullopt;
}

// The event is moved once, straight into the envelope's alternative: moving it through a temporary
// Event made GCC 12 warn that parts of that temporary might be read uninitialized.
EncodeResult encode_client_event(msg::ClientOutboundEvent event) {
  // Index 0 picks the event alternative by position, so the order of alternatives in
  // ClientOutboundMessage matters here.
  const msg::ClientOutboundMessage message{
      decltype(msg::ClientOutboundMessage::value)(std::in_place_index<0>, std::move(event))};
  return message.to_json();
}

EncodeResult encode_plugin_event(msg::PluginOutboundEvent event) {
  return msg::PluginOutboundMessage{msg::PluginOutboundMessage::Event{std::move(event)}}.to_json();
}

EncodeResult encode_editor_event(msg::EditorOutboundEvent event) {
  return msg::EditorOutboundMessage{msg::EditorOutboundMessage::Event{std::move(event)}}.to_json();
}

EncodeResult encode_settings_response(Role role, msg::JsonValue settings, std::string request_id) {
  // Built once for all roles; a single branch runs, so the answer is moved from only once.
  msg::SettingsAnswer answer{std::move(request_id), msg::PluginSettingsResponse{std::move(settings)}};
  switch (role) {
    case Role::Client:
      return msg::ClientOutboundMessage{std::move(answer)}.to_json();
    case Role::Plugin:
      return msg::PluginOutboundMessage{std::move(answer)}.to_json();
    case Role::Editor:
      return msg::EditorOutboundMessage{std::move(answer)}.to_json();
  }
  // A role outside the enumerators gets the client envelope.
  return msg::ClientOutboundMessage{std::move(answer)}.to_json();
}

void send_client_event(const OutboundSender& outbound, msg::ClientOutboundEvent event) {
  EncodeResult text = encode_client_event(std::move(event));
  // The result must be checked before it is dereferenced; on failure nothing is queued and the
  // caller is not told.
  if (!text) {
    KLOG(error, "server::socket::connection",
         fmt::format("Failed to serialize outbound event: {}", text.error().to_string()));
    return;
  }
  (void)outbound.send(std::move(*text));
}

}  // namespace korvel::server::state
