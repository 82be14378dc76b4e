#pragma once
// Frames that a plugin's editor page sends on "/ws/editor": events for its plugin and the request
// for the plugin's stored settings, e.g.
//   {"type":"event","event":{"event":"sendToPlugin","payload":{"volume":3}}}
//   {"type":"request","requestId":"r-1","event":{"event":"getPluginSettings"}}
// The reader is strict, as on the plugin channel. An editor is never asked anything, so its envelope
// has no "response".

#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "server/messages/envelope.hpp"
#include "server/messages/errors.hpp"
#include "support/json/record_traits.hpp"
#include "support/json/value.hpp"

namespace korvel::server::messages {

struct EditorInboundEvent {
  // Payloads are held in canonical form, like every carried value.
  struct SendToPlugin {
    support::json::Value payload;
    friend bool operator==(const SendToPlugin&, const SendToPlugin&) = default;
  };
  struct SetPluginSettings {
    support::json::Value payload;
    friend bool operator==(const SetPluginSettings&, const SetPluginSettings&) = default;
  };

  std::variant<SendToPlugin, SetPluginSettings> value;

  friend bool operator==(const EditorInboundEvent&, const EditorInboundEvent&) = default;
};

// The one request an editor makes: getPluginSettings. It carries nothing.
struct EditorInboundRequest {
  friend bool operator==(const EditorInboundRequest&, const EditorInboundRequest&) = default;
};

struct WsEditorMessage {
  struct Event {
    EditorInboundEvent event;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Request {
    std::string request_id;  // any text, copied back unchanged in the response
    EditorInboundRequest event;
    friend bool operator==(const Request&, const Request&) = default;
  };

  std::variant<Event, Request> value;

  // Reads one text frame. Errors in the text itself and in the envelope's "type" carry their position.
  static std::expected<WsEditorMessage, ReadError> from_json(std::string_view text);

  // The frame as a well-behaved editor writes it; reading it back gives this message again. Fails only
  // for a payload that holds a number JSON cannot express.
  std::expected<std::string, WriteError> to_json() const;

  friend bool operator==(const WsEditorMessage&, const WsEditorMessage&) = default;
};

}  // namespace korvel::server::messages

namespace korvel::support::json {

// The events, each written with its tag first under "event".
template <>
struct RecordTraits<server::messages::EditorInboundEvent::SendToPlugin>
    : server::messages::PayloadAlternative<server::messages::EditorInboundEvent::SendToPlugin, "sendToPlugin"> {};
template <>
struct RecordTraits<server::messages::EditorInboundEvent::SetPluginSettings>
    : server::messages::PayloadAlternative<server::messages::EditorInboundEvent::SetPluginSettings,
                                           "setPluginSettings"> {};
template <>
struct RecordTraits<server::messages::EditorInboundEvent> {
  static constexpr std::string_view name = "EditorInboundEvent";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::EditorInboundEvent::value;
};
template <>
struct RecordTraits<server::messages::EditorInboundRequest> {
  static constexpr std::string_view name = "EditorInboundRequest";
  static constexpr std::string_view tag_key = "event";
  static constexpr std::string_view tag = "getPluginSettings";
  static constexpr auto fields() { return std::tuple<>{}; }
};
// The envelope, tagged by "type".
template <>
struct RecordTraits<server::messages::WsEditorMessage::Event>
    : server::messages::EventAlternative<server::messages::WsEditorMessage::Event> {};
template <>
struct RecordTraits<server::messages::WsEditorMessage::Request>
    : server::messages::RequestAlternative<server::messages::WsEditorMessage::Request, "request"> {};
template <>
struct RecordTraits<server::messages::WsEditorMessage> {
  static constexpr std::string_view name = "WsEditorMessage";
  static constexpr std::string_view tag_key = "type";
  static constexpr auto held = &server::messages::WsEditorMessage::value;
};

}  // namespace korvel::support::json
