/*
 * Turns the text of a plugin's frame into a WsPluginMessage and back. Reading works in two layers:
 * the envelope's "type" selects the reader for its "event" object, and that object's own "event"
 * tag selects the members to expect. Both choices travel as an index into constant tables, so tag
 * lists, shapes, switch cases and variants must keep the same order. A step that fails returns its
 * error instead of a message. Writing checks the carried value first, then passes replies through
 * private records that give the value its name on the wire.
 */
#include "server/messages/plugin_inbound.hpp"

#include "server/messages/reading.hpp"
#include "server/messages/writing.hpp"
#include "support/json/writers.hpp"

namespace korvel::server::messages {

namespace {

// A reply, its value under the name that its kind gives it: how a plugin writes it, and the names
// and tags the reader knows it by.
struct ResolveSourceReply {
  JsonValue value;
};
struct ResolveOptionsReply {
  JsonValue options;
};
struct TriggerReply {
  JsonValue produces;
};
struct Reply {
  std::variant<ResolveSourceReply, ResolveOptionsReply, TriggerReply> value;
};
// Takes the place of WsPluginMessage::Response when writing: the same id, but with a Reply whose
// alternative decides the member's name.
struct ResponseFrame {
  std::string request_id;
  Reply event;
};

}  // namespace

}  // namespace korvel::server::messages

namespace korvel::support::json {

// These specializations cannot be declared inside server::messages and must come before the
// constants below that call fields(), so the anonymous namespace closes above them and opens again
// afterwards.
template <>
struct RecordTraits<server::messages::ResolveSourceReply> {
  using R = server::messages::ResolveSourceReply;
  static constexpr std::string_view name = "ResolveSource";
  static constexpr std::string_view tag = "resolveSource";
  static constexpr auto fields() { return std::make_tuple(field("value", &R::value)); }
};
template <>
struct RecordTraits<server::messages::ResolveOptionsReply> {
  using R = server::messages::ResolveOptionsReply;
  static constexpr std::string_view name = "ResolveOptions";
  static constexpr std::string_view tag = "resolveOptions";
  static constexpr auto fields() { return std::make_tuple(field("options", &R::options)); }
};
template <>
struct RecordTraits<server::messages::TriggerReply> {
  using R = server::messages::TriggerReply;
  static constexpr std::string_view name = "Trigger";
  static constexpr std::string_view tag = "trigger";
  static constexpr auto fields() { return std::make_tuple(field("produces", &R::produces)); }
};
template <>
struct RecordTraits<server::messages::Reply> {
  static constexpr std::string_view name = "PluginInboundResponse";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::Reply::value;
};
template <>
struct RecordTraits<server::messages::ResponseFrame>
    : server::messages::RequestAlternative<server::messages::ResponseFrame, "response"> {};

}  // namespace korvel::support::json

namespace korvel::server::messages {

namespace {

using namespace detail;

// A tag's position is the index that from_json switches on: "response" is 2, which picks
// envelope_alternatives[2] and the default case.
constexpr std::string_view envelope_tags[] = {"event", "request", "response"};
constexpr Variants envelope{"WsPluginMessage", "type", envelope_tags, false, true};
constexpr std::string_view event_fields[] = {"event"};
constexpr std::string_view request_fields[] = {"requestId", "event"};
// The mask 0b11 has one bit per member, so requestId and event are both required; an event frame
// has bit 0 alone.
constexpr Shape envelope_alternatives[] = {
    {"struct variant WsPluginMessage::Event", event_fields, 1, 1, Unknown::refuse},
    {"struct variant WsPluginMessage::Request", request_fields, 0b11, 2, Unknown::refuse},
    {"struct variant WsPluginMessage::Response", request_fields, 0b11, 2, Unknown::refuse},
};

// Taken from the variant, so the tags follow its declaration order; event_alternatives and the
// cases of read_event are kept by hand and must change along with it.
constexpr auto& event_tags = alternative_tags<decltype(PluginInboundEvent::value)>::value;
constexpr Variants events{"PluginInboundEvent", "event", event_tags, true, false};
constexpr std::string_view payload[] = {"payload"};
// Member names come from the record traits; their order sets the field numbers that read_named
// relies on, 0 for the key or type and 1 for the payload.
constexpr auto key_payload = json::field_keys(json::RecordTraits<PluginInboundEvent::SetVariable>::fields());
constexpr auto type_payload = json::field_keys(json::RecordTraits<PluginInboundEvent::EmitEvent>::fields());
constexpr auto connections = json::field_keys(json::RecordTraits<PluginInboundEvent::SetConnections>::fields());
constexpr Shape event_alternatives[] = {
    {"struct variant PluginInboundEvent::SendToEditor", payload, 1, 1, Unknown::refuse},
    {"struct variant PluginInboundEvent::SetPluginSettings", payload, 1, 1, Unknown::refuse},
    {"struct variant PluginInboundEvent::SetVariable", key_payload, 0b11, 2, Unknown::refuse},
    {"struct variant PluginInboundEvent::EmitEvent", type_payload, 0b11, 2, Unknown::refuse},
    {"struct variant PluginInboundEvent::SetConnections", connections, 1, 1, Unknown::refuse},
};

constexpr std::string_view request_tags[] = {support::json::RecordTraits<PluginInboundRequest>::tag};
constexpr Variants requests{"PluginInboundRequest", "event", request_tags, true, false};
// Has no members, and is the only shape here that ignores unknown ones instead of refusing them.
constexpr Shape get_settings{"unit variant PluginInboundRequest::GetPluginSettings", {}, 0, 0, Unknown::ignore};

// Reply must list its alternatives in the order of HostRequestKind, because read_response casts
// the matched tag's index to that enum.
constexpr auto& response_tags = alternative_tags<decltype(Reply::value)>::value;
constexpr Variants responses{"PluginInboundResponse", "event", response_tags, true, false};
constexpr auto value_field = json::field_keys(json::RecordTraits<ResolveSourceReply>::fields());
constexpr auto options_field = json::field_keys(json::RecordTraits<ResolveOptionsReply>::fields());
constexpr auto produces_field = json::field_keys(json::RecordTraits<TriggerReply>::fields());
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
    // Field 0 goes to the text member that `name` points at, the other to the payload: with key
    // "volume" and payload 42, SetVariable::key becomes "volume" and its payload 42. If either
    // fails, the half-filled alternative is dropped below.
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
  // "setVariable" is the third tag, index 2, so it gets the third shape and case 2; the default
  // takes index 4, "setConnections".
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
  // There is a single request tag, so the index needs no look; what remains is to check the rest
  // of the object against the empty shape.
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
    // All three replies keep their value in the same member, so the kind alone tells them apart:
    // "resolveOptions" is tag 1 and becomes resolve_options. After a failed read there is no
    // response to set it on.
    reply->kind = static_cast<HostRequestKind>(tagged->index);
  }
  return reply;
}

// The reverse of read_response: copies the value into the record whose member name fits the kind,
// so a trigger's value is written under "produces". Trigger leaves the switch for the final
// return, which gives every path a result.
Reply reply(const PluginInboundResponse& response) {
  switch (response.kind) {
    case HostRequestKind::resolve_source:
      return {ResolveSourceReply{response.value}};
    case HostRequestKind::resolve_options:
      return {ResolveOptionsReply{response.value}};
    case HostRequestKind::trigger:
      break;
  }
  return {TriggerReply{response.value}};
}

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
  std::string out;
  if (const auto* e = std::get_if<Event>(&value)) {
    // Checked before anything is written, so an inexpressible number gives an error and no partial
    // text.
    if (auto ok = check_alternative(e->event.value); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    support::json::write_tagged(out, "type", *e);
  } else if (const auto* r = std::get_if<Request>(&value)) {
    // A request holds an id and an empty event, so there is no carried value to check.
    support::json::write_tagged(out, "type", *r);
  } else {
    const auto& response = std::get<Response>(value);
    if (auto ok = check_carried(response.event.value); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    support::json::write_tagged(out, "type", ResponseFrame{response.request_id, reply(response.event)});
  }
  return out;
}

}  // namespace korvel::server::messages
