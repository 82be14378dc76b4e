#pragma once
// Frames that the program sends to plugin processes ("/ws/plugin") and to their editor pages
// ("/ws/editor"):
//   {"type":"event","event":{"event":"authenticated"}}
//   {"type":"request","requestId":"<uuid>","event":{"event":"trigger","action":"toggle","uuid":"<uuid>",
//    "itemId":12,"args":{"on":true}}}
//   {"type":"event","event":{"event":"authenticated","plugin":{"version":"1.2.0"}}}   (editor)
// Carried values are written with their object members sorted by key, each key once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "server/messages/envelope.hpp"
#include "server/messages/errors.hpp"
#include "server/messages/plugin_inbound.hpp"
#include "server/messages/settings_response.hpp"
#include "support/json/record_traits.hpp"

namespace korvel::server::messages {

struct PluginOutboundEvent {
  // Once, when the plugin's connection has been admitted and registered.
  struct Authenticated {
    friend bool operator==(const Authenticated&, const Authenticated&) = default;
  };
  // The plugin's editor sent sendToPlugin; its payload, passed on.
  struct SendToPlugin {
    JsonValue payload;
    friend bool operator==(const SendToPlugin&, const SendToPlugin&) = default;
  };
  // The plugin's settings were stored; the settings as stored.
  struct SetPluginSettings {
    JsonValue payload;
    friend bool operator==(const SetPluginSettings&, const SetPluginSettings&) = default;
  };

  std::variant<Authenticated, SendToPlugin, SetPluginSettings> value;

  friend bool operator==(const PluginOutboundEvent&, const PluginOutboundEvent&) = default;
};

// A question the program puts to a plugin; the plugin answers with a reply of the same kind.
struct HostRequest {
  struct ResolveSource {
    std::string key;
    std::int32_t item_id;
    JsonValue args;
    friend bool operator==(const ResolveSource&, const ResolveSource&) = default;
  };
  struct ResolveOptions {
    std::string key;
    JsonValue args;
    friend bool operator==(const ResolveOptions&, const ResolveOptions&) = default;
  };
  struct Trigger {
    std::string action;    // the action's id within the plugin
    std::string uuid;      // of the action being run
    std::int32_t item_id;  // 0 when the run belongs to no item
    JsonValue args;
    friend bool operator==(const Trigger&, const Trigger&) = default;
  };

  std::variant<ResolveSource, ResolveOptions, Trigger> value;

  HostRequestKind kind() const { return static_cast<HostRequestKind>(value.index()); }
  friend bool operator==(const HostRequest&, const HostRequest&) = default;
};

struct PluginOutboundMessage {
  struct Event {
    PluginOutboundEvent event;
    friend bool operator==(const Event&, const Event&) = default;
  };
  using Response = SettingsAnswer;
  struct Request {
    std::string request_id;  // a fresh version-4 uuid for this request alone
    HostRequest event;
    friend bool operator==(const Request&, const Request&) = default;
  };

  std::variant<Event, Response, Request> value;

  // The frame text. Fails only for a carried value that holds a number JSON cannot express.
  std::expected<std::string, WriteError> to_json() const;

  friend bool operator==(const PluginOutboundMessage&, const PluginOutboundMessage&) = default;
};

// The plugin an editor belongs to, as the catalog lists it.
struct EditorPluginInfo {
  std::string version;

  friend bool operator==(const EditorPluginInfo&, const EditorPluginInfo&) = default;
};

struct EditorOutboundEvent {
  // Once, when the editor's connection has been admitted; the plugin is absent when the catalog has
  // no entry for it.
  struct Authenticated {
    std::optional<EditorPluginInfo> plugin;
    friend bool operator==(const Authenticated&, const Authenticated&) = default;
  };
  // The plugin sent sendToEditor; its payload, passed on.
  struct SendToEditor {
    JsonValue payload;
    friend bool operator==(const SendToEditor&, const SendToEditor&) = default;
  };

  std::variant<Authenticated, SendToEditor> value;

  friend bool operator==(const EditorOutboundEvent&, const EditorOutboundEvent&) = default;
};

struct EditorOutboundMessage {
  struct Event {
    EditorOutboundEvent event;
    friend bool operator==(const Event&, const Event&) = default;
  };
  using Response = SettingsAnswer;

  std::variant<Event, Response> value;

  // The frame text. Fails only for a carried value that holds a number JSON cannot express.
  std::expected<std::string, WriteError> to_json() const;

  friend bool operator==(const EditorOutboundMessage&, const EditorOutboundMessage&) = default;
};

}  // namespace korvel::server::messages

namespace korvel::support::json {

// The inner objects' alternatives, each written with its tag first under "event".
template <>
struct RecordTraits<server::messages::PluginOutboundEvent::Authenticated> {
  static constexpr std::string_view name = "Authenticated";
  static constexpr std::string_view tag = "authenticated";
  static constexpr auto fields() { return std::tuple<>{}; }
};
template <>
struct RecordTraits<server::messages::PluginOutboundEvent::SendToPlugin>
    : server::messages::PayloadAlternative<server::messages::PluginOutboundEvent::SendToPlugin, "sendToPlugin"> {};
template <>
struct RecordTraits<server::messages::PluginOutboundEvent::SetPluginSettings>
    : server::messages::PayloadAlternative<server::messages::PluginOutboundEvent::SetPluginSettings,
                                           "setPluginSettings"> {};
template <>
struct RecordTraits<server::messages::PluginOutboundEvent> {
  static constexpr std::string_view name = "PluginOutboundEvent";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::PluginOutboundEvent::value;
};
template <>
struct RecordTraits<server::messages::HostRequest::ResolveSource> {
  using R = server::messages::HostRequest::ResolveSource;
  static constexpr std::string_view name = "ResolveSource";
  static constexpr std::string_view tag = "resolveSource";
  static constexpr auto fields() {
    return std::make_tuple(field("key", &R::key), field("itemId", &R::item_id), field("args", &R::args));
  }
};
template <>
struct RecordTraits<server::messages::HostRequest::ResolveOptions> {
  using R = server::messages::HostRequest::ResolveOptions;
  static constexpr std::string_view name = "ResolveOptions";
  static constexpr std::string_view tag = "resolveOptions";
  static constexpr auto fields() { return std::make_tuple(field("key", &R::key), field("args", &R::args)); }
};
template <>
struct RecordTraits<server::messages::HostRequest::Trigger> {
  using R = server::messages::HostRequest::Trigger;
  static constexpr std::string_view name = "Trigger";
  static constexpr std::string_view tag = "trigger";
  static constexpr auto fields() {
    return std::make_tuple(field("action", &R::action), field("uuid", &R::uuid), field("itemId", &R::item_id),
                           field("args", &R::args));
  }
};
template <>
struct RecordTraits<server::messages::HostRequest> {
  static constexpr std::string_view name = "HostRequest";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::HostRequest::value;
};
template <>
struct RecordTraits<server::messages::EditorPluginInfo> {
  using R = server::messages::EditorPluginInfo;
  static constexpr std::string_view name = "EditorPluginInfo";
  static constexpr auto fields() { return std::make_tuple(field("version", &R::version)); }
};
template <>
struct RecordTraits<server::messages::EditorOutboundEvent::Authenticated> {
  using R = server::messages::EditorOutboundEvent::Authenticated;
  static constexpr std::string_view name = "Authenticated";
  static constexpr std::string_view tag = "authenticated";
  static constexpr auto fields() { return std::make_tuple(field("plugin", &R::plugin)); }
};
template <>
struct RecordTraits<server::messages::EditorOutboundEvent::SendToEditor>
    : server::messages::PayloadAlternative<server::messages::EditorOutboundEvent::SendToEditor, "sendToEditor"> {};
template <>
struct RecordTraits<server::messages::EditorOutboundEvent> {
  static constexpr std::string_view name = "EditorOutboundEvent";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::EditorOutboundEvent::value;
};

// The envelopes, tagged by "type"; their response is the settings answer (settings_response.hpp).
template <>
struct RecordTraits<server::messages::PluginOutboundMessage::Event>
    : server::messages::EventAlternative<server::messages::PluginOutboundMessage::Event> {};
template <>
struct RecordTraits<server::messages::PluginOutboundMessage::Request>
    : server::messages::RequestAlternative<server::messages::PluginOutboundMessage::Request, "request"> {};
template <>
struct RecordTraits<server::messages::PluginOutboundMessage> {
  static constexpr std::string_view name = "PluginOutboundMessage";
  static constexpr std::string_view tag_key = "type";
  static constexpr auto held = &server::messages::PluginOutboundMessage::value;
};
template <>
struct RecordTraits<server::messages::EditorOutboundMessage::Event>
    : server::messages::EventAlternative<server::messages::EditorOutboundMessage::Event> {};
template <>
struct RecordTraits<server::messages::EditorOutboundMessage> {
  static constexpr std::string_view name = "EditorOutboundMessage";
  static constexpr std::string_view tag_key = "type";
  static constexpr auto held = &server::messages::EditorOutboundMessage::value;
};

}  // namespace korvel::support::json
