/*
 * Reads and writes the frames of an editor page. Reading goes in two steps: from_json picks the
 * envelope alternative by its place in envelope_tags, then read_event or read_request picks the
 * inner one by its "event" tag. The tables of tags and shapes steer the reading, so their order
 * must match the indexes tested in the code. Writing uses the record descriptions instead.
 */
#include "server/messages/editor_inbound.hpp"

#include "server/messages/reading.hpp"
#include "server/messages/writing.hpp"
#include "support/json/writers.hpp"

namespace korvel::server::messages {

namespace {

using namespace detail;

constexpr std::string_view envelope_tags[] = {"event", "request"};
constexpr Variants envelope{"WsEditorMessage", "type", envelope_tags, false, true};
constexpr std::string_view event_fields[] = {"event"};
constexpr std::string_view request_fields[] = {"requestId", "event"};
// The third value is a bit mask of required fields, the fourth the least length of the array form:
// 1 asks for "event", and 0b11 below for both "requestId" and "event".
constexpr Shape event_alternative{"struct variant WsEditorMessage::Event", event_fields, 1, 1, Unknown::refuse};
constexpr Shape request_alternative{"struct variant WsEditorMessage::Request", request_fields, 0b11, 2,
                                    Unknown::refuse};

constexpr auto& event_tags = alternative_tags<decltype(EditorInboundEvent::value)>::value;
constexpr Variants events{"EditorInboundEvent", "event", event_tags, true, false};
constexpr std::string_view payload[] = {"payload"};
// In the order of the variant's alternatives, since one index picks both tag and shape:
// "setPluginSettings" is tag 1 and takes entry 1. A third alternative needs an entry here and a
// branch in read_event.
constexpr Shape event_alternatives[] = {
    {"struct variant EditorInboundEvent::SendToPlugin", payload, 1, 1, Unknown::refuse},
    {"struct variant EditorInboundEvent::SetPluginSettings", payload, 1, 1, Unknown::refuse},
};

constexpr std::string_view request_tags[] = {support::json::RecordTraits<EditorInboundRequest>::tag};
constexpr Variants requests{"EditorInboundRequest", "event", request_tags, true, false};
constexpr Shape get_settings{"unit variant EditorInboundRequest::GetPluginSettings", {}, 0, 0, Unknown::ignore};

std::expected<EditorInboundEvent, ReadError> read_event(json::Value& value) {
  auto tagged = read_tagged(value, events);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  const Shape& shape = event_alternatives[tagged->index];
  if (tagged->index == 0) {
    return wrap<EditorInboundEvent>(
        read_one_member(tagged->content, shape, &EditorInboundEvent::SendToPlugin::payload, read_carried));
  }
  return wrap<EditorInboundEvent>(
      read_one_member(tagged->content, shape, &EditorInboundEvent::SetPluginSettings::payload, read_carried));
}

std::expected<EditorInboundRequest, ReadError> read_request(json::Value& value) {
  auto tagged = read_tagged(value, requests);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  // With a single tag there is no index to test, but the content must still pass as a unit.
  if (auto r = read_unit(tagged->content, get_settings); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return EditorInboundRequest{};
}

}  // namespace

std::expected<WsEditorMessage, ReadError> WsEditorMessage::from_json(std::string_view text) {
  return read_frame<WsEditorMessage>(text, envelope, [](std::size_t index, const Content& content) {
    if (index == 0) {
      return wrap<WsEditorMessage>(read_one_member(content, event_alternative, &Event::event, read_event));
    }
    return wrap<WsEditorMessage>(read_with_request_id<Request>(content, request_alternative, read_request));
  });
}

std::expected<std::string, WriteError> WsEditorMessage::to_json() const {
  if (const auto* e = std::get_if<Event>(&value)) {
    // Only an event carries a free JSON payload, so a request skips this check.
    if (auto ok = check_alternative(e->event.value); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  return support::json::to_json_text(*this);
}

}  // namespace korvel::server::messages
