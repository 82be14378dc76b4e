#pragma once
// Frames that plugin processes send on "/ws/plugin": events, their one request (their stored
// settings) and their replies to host requests, e.g.
//   {"type":"event","event":{"event":"setVariable","key":"volume","payload":42}}
//   {"type":"request","requestId":"r-17","event":{"event":"getPluginSettings"}}
//   {"type":"response","requestId":"<id>","event":{"event":"trigger","produces":{"on":true}}}
// The reader is strict: every declared member is required and no other member is allowed. It checks
// form only; whether a key or an event type means anything is for the handling to judge.

#include <cstdint>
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

// Every carried value ("payload", "connections", a reply's value) is held parsed in canonical form:
// object members sorted by key, each key once, the last of repeated keys kept.
using JsonValue = support::json::Value;

struct PluginInboundEvent {
  struct SendToEditor {
    JsonValue payload;
    friend bool operator==(const SendToEditor&, const SendToEditor&) = default;
  };
  struct SetPluginSettings {
    JsonValue payload;
    friend bool operator==(const SetPluginSettings&, const SetPluginSettings&) = default;
  };
  struct SetVariable {
    std::string key;
    JsonValue payload;
    friend bool operator==(const SetVariable&, const SetVariable&) = default;
  };
  struct EmitEvent {
    std::string type;  // the plugin's event type; nothing to do with the envelope's "type"
    JsonValue payload;
    friend bool operator==(const EmitEvent&, const EmitEvent&) = default;
  };
  struct SetConnections {
    JsonValue connections;  // meant to be a list of ConnectionEntry; read by parse_connection_snapshot
    friend bool operator==(const SetConnections&, const SetConnections&) = default;
  };

  std::variant<SendToEditor, SetPluginSettings, SetVariable, EmitEvent, SetConnections> value;

  friend bool operator==(const PluginInboundEvent&, const PluginInboundEvent&) = default;
};

// The one request a plugin makes: getPluginSettings. It carries nothing.
struct PluginInboundRequest {
  friend bool operator==(const PluginInboundRequest&, const PluginInboundRequest&) = default;
};

// The kinds of host request, in declaration order; a reply answers only a request of its own kind.
enum class HostRequestKind : std::uint8_t { resolve_source, resolve_options, trigger };

// A plugin's reply to a host request: its kind and the one value it carries ("value", "options" or
// "produces"), uninterpreted.
struct PluginInboundResponse {
  HostRequestKind kind = HostRequestKind::resolve_source;
  JsonValue value;

  friend bool operator==(const PluginInboundResponse&, const PluginInboundResponse&) = default;
};

struct WsPluginMessage {
  struct Event {
    PluginInboundEvent event;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Request {
    std::string request_id;  // any text, copied back unchanged in the response
    PluginInboundRequest event;
    friend bool operator==(const Request&, const Request&) = default;
  };
  struct Response {
    std::string request_id;
    PluginInboundResponse event;
    friend bool operator==(const Response&, const Response&) = default;
  };

  std::variant<Event, Request, Response> value;

  // Reads one text frame. Errors in the text itself and in the envelope's "type" carry their position.
  static std::expected<WsPluginMessage, ReadError> from_json(std::string_view text);

  // The frame as a well-behaved plugin writes it; reading it back gives this message again. Fails only
  // for a carried value that holds a number JSON cannot express.
  std::expected<std::string, WriteError> to_json() const;

  friend bool operator==(const WsPluginMessage&, const WsPluginMessage&) = default;
};

}  // namespace korvel::server::messages

namespace korvel::support::json {

// The events, each written with its tag first under "event".
template <>
struct RecordTraits<server::messages::PluginInboundEvent::SendToEditor>
    : server::messages::PayloadAlternative<server::messages::PluginInboundEvent::SendToEditor, "sendToEditor"> {};
template <>
struct RecordTraits<server::messages::PluginInboundEvent::SetPluginSettings>
    : server::messages::PayloadAlternative<server::messages::PluginInboundEvent::SetPluginSettings,
                                           "setPluginSettings"> {};
template <>
struct RecordTraits<server::messages::PluginInboundEvent::SetVariable> {
  using R = server::messages::PluginInboundEvent::SetVariable;
  static constexpr std::string_view name = "SetVariable";
  static constexpr std::string_view tag = "setVariable";
  static constexpr auto fields() { return std::make_tuple(field("key", &R::key), field("payload", &R::payload)); }
};
template <>
struct RecordTraits<server::messages::PluginInboundEvent::EmitEvent> {
  using R = server::messages::PluginInboundEvent::EmitEvent;
  static constexpr std::string_view name = "EmitEvent";
  static constexpr std::string_view tag = "emitEvent";
  static constexpr auto fields() { return std::make_tuple(field("type", &R::type), field("payload", &R::payload)); }
};
template <>
struct RecordTraits<server::messages::PluginInboundEvent::SetConnections> {
  using R = server::messages::PluginInboundEvent::SetConnections;
  static constexpr std::string_view name = "SetConnections";
  static constexpr std::string_view tag = "setConnections";
  static constexpr auto fields() { return std::make_tuple(field("connections", &R::connections)); }
};
template <>
struct RecordTraits<server::messages::PluginInboundEvent> {
  static constexpr std::string_view name = "PluginInboundEvent";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::PluginInboundEvent::value;
};
template <>
struct RecordTraits<server::messages::PluginInboundRequest> {
  static constexpr std::string_view name = "PluginInboundRequest";
  static constexpr std::string_view tag_key = "event";
  static constexpr std::string_view tag = "getPluginSettings";
  static constexpr auto fields() { return std::tuple<>{}; }
};
// The envelope's event and request; a reply is written by the kind it answers (plugin_inbound.cpp).
template <>
struct RecordTraits<server::messages::WsPluginMessage::Event>
    : server::messages::EventAlternative<server::messages::WsPluginMessage::Event> {};
template <>
struct RecordTraits<server::messages::WsPluginMessage::Request>
    : server::messages::RequestAlternative<server::messages::WsPluginMessage::Request, "request"> {};

}  // namespace korvel::support::json
