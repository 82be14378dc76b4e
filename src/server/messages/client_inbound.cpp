/*
 * Turns one text frame from a client device into a typed WsClientMessage, and such a message back
 * into text. Reading goes from the outside in: from_json() opens the envelope, read_event() picks
 * the event by its tag, and the payload readers fill the records. Static tables describe the
 * members each level accepts, and a ReadError from any level is passed up as the result. The
 * tables, the switches and the variant are tied together by position, so their orders must agree.
 */
#include "server/messages/client_inbound.hpp"

#include "server/messages/reading.hpp"
#include "support/json/writers.hpp"

namespace korvel::server::messages {

namespace {

using namespace detail;

constexpr std::string_view envelope_tags[] = {"event"};
constexpr Variants envelope{"WsClientMessage", "type", envelope_tags, false, true};
constexpr std::string_view envelope_fields[] = {"event"};
constexpr Shape event_alternative{"struct variant WsClientMessage::Event", envelope_fields, 1, 1, Unknown::ignore};

// Taken from the variant itself, so the tags follow its declaration order; the table of shapes and
// the switch in read_event() are kept in that order by hand.
constexpr auto& event_tags = alternative_tags<decltype(ClientEvent::value)>::value;
constexpr Variants events{"ClientEvent", "event", event_tags, true, false};
constexpr std::string_view payload[] = {"payload"};
// Indexed by the position of the matched tag. A new event needs its row at the same place as its
// alternative in the variant, or it is read against another event's shape.
constexpr Shape alternatives[] = {
    {"struct variant ClientEvent::Press", payload, 1, 1, Unknown::ignore},
    {"struct variant ClientEvent::Release", payload, 1, 1, Unknown::ignore},
    {"struct variant ClientEvent::Hold", payload, 1, 1, Unknown::ignore},
    {"struct variant ClientEvent::Repeat", payload, 1, 1, Unknown::ignore},
    {"struct variant ClientEvent::SetBoardId", payload, 1, 1, Unknown::ignore},
    {"unit variant ClientEvent::GoBack", {}, 0, 0, Unknown::ignore},
    {"struct variant ClientEvent::ClientRegister", payload, 1, 1, Unknown::ignore},
};

// The payloads' members as their records describe them (client_inbound.hpp).
constexpr auto set_board_fields = json::field_keys(json::RecordTraits<SetBoardIdPayload>::fields());
constexpr Shape set_board_shape{"struct SetBoardIdPayload", set_board_fields, all_of(set_board_fields), 3,
                                Unknown::ignore};
// Field positions give the mask its meaning: clientUuid is 0, name is 1 and device is 2, so 0b010
// requires name alone. The 2 lets an array stop after the name, as in [null,"Tablet"].
constexpr auto register_fields = json::field_keys(json::RecordTraits<ClientRegisterPayload>::fields());
// Only "name" is required; an array form may leave out the device.
constexpr Shape register_shape{"struct ClientRegisterPayload", register_fields, 0b010, 2, Unknown::ignore};
constexpr auto device_fields = json::field_keys(json::RecordTraits<ClientDeviceInfo>::fields());
// Every member optional in an object; an array form gives all three, null or not.
constexpr Shape device_shape{"struct ClientDeviceInfo", device_fields, 0, 3, Unknown::ignore};

std::expected<SetBoardIdPayload, ReadError> read_set_board(json::Value& value) {
  // The callback gets a member's position in fields(), so the cases must follow that order;
  // position 2, boardId, lands in the default.
  return read_record<SetBoardIdPayload>(value, set_board_shape, [](auto& p, std::size_t field, json::Value& v) {
    switch (field) {
      case 0:
        return store(p.client_uuid, read_string(v));
      case 1:
        return store(p.profile_id, read_i32(v));
      default:
        return store(p.board_id, read_i32(v));
    }
  });
}

std::expected<std::optional<ClientDeviceInfo>, ReadError> read_device(json::Value& value) {
  // An explicit null is a successful read of no device, not an error.
  if (value.is_null()) {
    return std::optional<ClientDeviceInfo>();
  }
  auto device = read_record<ClientDeviceInfo>(value, device_shape, [](auto& d, std::size_t field, json::Value& v) {
    // Same order as fields() of ClientDeviceInfo, since the field position picks the target: 1
    // stores into os.
    std::optional<std::string>* targets[] = {&d.type, &d.os, &d.browser};
    return store(*targets[field], read_optional_string(v));
  });
  if (!device) {
    return std::unexpected(std::move(device.error()));
  }
  return std::optional<ClientDeviceInfo>(std::move(*device));
}

std::expected<ClientRegisterPayload, ReadError> read_register(json::Value& value) {
  return read_record<ClientRegisterPayload>(value, register_shape, [](auto& p, std::size_t field, json::Value& v) {
    switch (field) {
      case 0:
        return store(p.client_uuid, read_optional_string(v));
      case 1:
        return store(p.name, read_string(v));
      default:
        return store(p.device, read_device(v));
    }
  });
}

// Reads the inner object in two steps: the tag first, then the content against the shape for that
// tag. For {"event":"press","payload":12} the index is 0, and 12 is stored in Press::item_id.
std::expected<ClientEvent, ReadError> read_event(json::Value& value) {
  auto tagged = read_tagged(value, events);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  const Content& content = tagged->content;
  const Shape& shape = alternatives[tagged->index];
  switch (tagged->index) {
    case 0:
      return wrap<ClientEvent>(read_one_member(content, shape, &ClientEvent::Press::item_id, read_i32));
    case 1:
      return wrap<ClientEvent>(read_one_member(content, shape, &ClientEvent::Release::item_id, read_i32));
    case 2:
      return wrap<ClientEvent>(read_one_member(content, shape, &ClientEvent::Hold::item_id, read_i32));
    case 3:
      return wrap<ClientEvent>(read_one_member(content, shape, &ClientEvent::Repeat::item_id, read_i32));
    case 4:
      return wrap<ClientEvent>(read_one_member(content, shape, &ClientEvent::SetBoardId::payload, read_set_board));
    // goBack carries no payload, so its content is only checked against the unit shape and there
    // is no value to store.
    case 5:
      if (auto r = read_unit(content, shape); !r) {
        return std::unexpected(std::move(r.error()));
      }
      return ClientEvent{ClientEvent::GoBack{}};
    default:
      return wrap<ClientEvent>(read_one_member(content, shape, &ClientEvent::ClientRegister::payload, read_register));
  }
}

}  // namespace

std::expected<WsClientMessage, ReadError> WsClientMessage::from_json(std::string_view text) {
  // The position of the envelope's tag is ignored because "event" is the only one.
  return read_frame<WsClientMessage>(text, envelope, [](std::size_t, const Content& content) {
    return read_one_member(content, event_alternative, &WsClientMessage::event, read_event);
  });
}

std::string WsClientMessage::to_json() const { return support::json::to_json_text(*this); }

}  // namespace korvel::server::messages
