#include "server/messages/plugin_inbound.hpp"

#include "server/messages/reading.hpp"
#include "server/messages/writing.hpp"

namespace korvel::server::messages {

namespace {

using namespace detail;

constexpr std::string_view envelope_tags[] = {"event", "request", "response"};
constexpr Variants envelope{"WsPluginMessage", "type", envelope_tags, false, true};
constexpr std::string_view event_fields[] = {"event"};
constexpr std::string_view request_fields[] = {"requestId", "event"};
constexpr Shape envelope_alternatives[] = {
    {"struct variant WsPluginMessage::Event", event_fields, 1, 1, Unknown::refuse},
    {"struct variant WsPluginMessage::Request", request_fields, 0b11, 2, Unknown::refuse},
    {"struct variant WsPluginMessage::Response", request_fields, 0b11, 2, Unknown::refuse},
};

constexpr std::string_view event_tags[] = {"sendToEditor", "setPluginSettings", "setVariable", "emitEvent",
                                           "setConnections"};
constexpr Variants events{"PluginInboundEvent", "event", event_tags, true, false};
constexpr std::string_view payload[] = {"payload"};
constexpr std::string_view key_payload[] = {"key", "payload"};
constexpr std::string_view type_payload[] = {"type", "payload"};
constexpr std::string_view connections[] = {"connections"};
constexpr Shape event_alternatives[] = {
    {"struct variant PluginInboundEvent::SendToEditor", payload, 1, 1, Unknown::refuse},
    {"struct variant PluginInboundEvent::SetPluginSettings", payload, 1, 1, Unknown::refuse},
    {"struct variant PluginInboundEvent::SetVariable", key_payload, 0b11, 2, Unknown::refuse},
    {"struct variant PluginInboundEvent::EmitEvent", type_payload, 0b11, 2, Unknown::refuse},
    {"struct variant PluginInboundEvent::SetConnections", connections, 1, 1, Unknown::refuse},
};

constexpr std::string_view request_tags[] = {"getPluginSettings"};
constexpr Variants requests{"PluginInboundRequest", "event", request_tags, true, false};
constexpr Shape get_settings{"unit variant PluginInboundRequest::GetPluginSettings", {}, 0, 0, Unknown::ignore};

constexpr std::string_view response_tags[] = {"resolveSource", "resolveOptions", "trigger"};
constexpr Variants responses{"PluginInboundResponse", "event", response_tags, true, false};
constexpr std::string_view value_field[] = {"value"};
constexpr std::string_view options_field[] = {"options"};
constexpr std::string_view produces_field[] = {"produces"};
constexpr Shape response_alternatives[] = {
    {"struct variant PluginInboundResponse::ResolveSource", value_field, 1, 1, Unknown::refuse},
    {"struct variant PluginInboundResponse::ResolveOptions", options_field, 1, 1, Unknown::refuse},
    {"struct variant PluginInboundResponse::Trigger", produces_field, 1, 1, Unknown::refuse},
};

// An event with a text member before its payload.
template <class T>
std::expected<PluginInboundEvent, ReadError> read_named(const Content& content, const Shape& shape,
                                                        std::string T::*name) {
  T alternative{};
  auto r = read_struct(content, shape, false, [&](std::size_t field, json::Value& v) {
    return field == 0 ? store(alternative.*name, read_string(v)) : store(alternative.payload, read_carried(v));
  });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return PluginInboundEvent{std::move(alternative)};
}

std::expected<PluginInboundEvent, ReadError> read_event(json::Value& value) {
  auto tagged = read_tagged(value, events);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  const Content& content = tagged->content;
  const Shape& shape = event_alternatives[tagged->index];
  using E = PluginInboundEvent;
  switch (tagged->index) {
    case 0:
      return wrap<PluginInboundEvent>(read_one_member(content, shape, &E::SendToEditor::payload, read_carried));
    case 1:
      return wrap<PluginInboundEvent>(read_one_member(content, shape, &E::SetPluginSettings::payload, read_carried));
    case 2:
      return read_named(content, shape, &E::SetVariable::key);
    case 3:
      return read_named(content, shape, &E::EmitEvent::type);
    default:
      return wrap<PluginInboundEvent>(read_one_member(content, shape, &E::SetConnections::connections, read_carried));
  }
}

std::expected<PluginInboundRequest, ReadError> read_request(json::Value& value) {
  auto tagged = read_tagged(value, requests);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  if (auto r = read_unit(tagged->content, get_settings); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return PluginInboundRequest{};
}

std::expected<PluginInboundResponse, ReadError> read_response(json::Value& value) {
  auto tagged = read_tagged(value, responses);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  auto reply = read_one_member(tagged->content, response_alternatives[tagged->index], &PluginInboundResponse::value,
                               read_carried);
  if (reply) {
    reply->kind = static_cast<HostRequestKind>(tagged->index);
  }
  return reply;
}

struct EventWriter {
  std::string& out;

  void named(std::string_view tag, std::string_view name_key, const std::string& name, const JsonValue& payload) {
    open_message(out, tag);
    key(out, name_key);
    write_text(out, name);
    key(out, "payload");
    write_carried(out, payload);
    out.push_back('}');
  }
  void operator()(const PluginInboundEvent::SendToEditor& e) { write_payload_message(out, "sendToEditor", e.payload); }
  void operator()(const PluginInboundEvent::SetPluginSettings& e) {
    write_payload_message(out, "setPluginSettings", e.payload);
  }
  void operator()(const PluginInboundEvent::SetVariable& e) { named("setVariable", "key", e.key, e.payload); }
  void operator()(const PluginInboundEvent::EmitEvent& e) { named("emitEvent", "type", e.type, e.payload); }
  void operator()(const PluginInboundEvent::SetConnections& e) {
    write_carried_message(out, "setConnections", "connections", e.connections);
  }
};

}  // namespace

std::expected<WsPluginMessage, ReadError> WsPluginMessage::from_json(std::string_view text) {
  return read_frame<WsPluginMessage>(text, envelope, [](std::size_t index, const Content& content) {
    const Shape& shape = envelope_alternatives[index];
    switch (index) {
      case 0:
        return wrap<WsPluginMessage>(read_one_member(content, shape, &Event::event, read_event));
      case 1:
        return wrap<WsPluginMessage>(read_with_request_id<Request>(content, shape, read_request));
      default:
        return wrap<WsPluginMessage>(read_with_request_id<Response>(content, shape, read_response));
    }
  });
}

std::expected<std::string, WriteError> WsPluginMessage::to_json() const {
  if (const auto* e = std::get_if<Event>(&value)) {
    if (auto ok = check_alternative(e->event.value); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return event_frame([&](std::string& out) { std::visit(EventWriter{out}, e->event.value); });
  }
  if (const auto* r = std::get_if<Request>(&value)) {
    return request_frame("request", r->request_id, [](std::string& out) { out += get_settings_request; });
  }
  const auto& response = std::get<Response>(value);
  if (auto ok = check_carried(response.event.value); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return request_frame("response", response.request_id, [&](std::string& out) {
    const auto kind = static_cast<std::size_t>(response.event.kind);
    write_carried_message(out, response_tags[kind], response_alternatives[kind].fields[0], response.event.value);
  });
}

}  // namespace korvel::server::messages
