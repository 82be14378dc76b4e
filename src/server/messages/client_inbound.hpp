#pragma once
// Frames that client devices send on "/ws/client": events only, in the envelope
//   {"type":"event","event":{"event":"press","payload":12}}
// The reader is lenient about members it does not know (they are dropped at every level) and strict
// about everything else: a repeated or missing member, a value of the wrong kind, an unknown tag.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "server/messages/envelope.hpp"
#include "server/messages/errors.hpp"
#include "support/json/record_traits.hpp"

namespace korvel::server::messages {

// A device's description of itself; every member optional.
struct ClientDeviceInfo {
  std::optional<std::string> type;
  std::optional<std::string> os;
  std::optional<std::string> browser;

  friend bool operator==(const ClientDeviceInfo&, const ClientDeviceInfo&) = default;
};

struct ClientRegisterPayload {
  std::optional<std::string> client_uuid;  // the device's uuid, when it has one; any text
  std::string name;                        // display name; any text, "" included
  std::optional<ClientDeviceInfo> device;

  friend bool operator==(const ClientRegisterPayload&, const ClientRegisterPayload&) = default;
};

struct SetBoardIdPayload {
  std::string client_uuid;  // any text; no uuid form is imposed here
  std::int32_t profile_id = 0;
  std::int32_t board_id = 0;

  friend bool operator==(const SetBoardIdPayload&, const SetBoardIdPayload&) = default;
};

// The inner object, tagged by "event"; alternatives in declaration order (their positions are also
// accepted as the tag). The alternatives have no member initialisers, so that the variant can be
// default-constructed inside the class; value-initialise them (`Press{}`) for zeros.
struct ClientEvent {
  struct Press {
    std::int32_t item_id;
    friend bool operator==(const Press&, const Press&) = default;
  };
  struct Release {
    std::int32_t item_id;
    friend bool operator==(const Release&, const Release&) = default;
  };
  struct Hold {
    std::int32_t item_id;
    friend bool operator==(const Hold&, const Hold&) = default;
  };
  struct Repeat {
    std::int32_t item_id;
    friend bool operator==(const Repeat&, const Repeat&) = default;
  };
  struct SetBoardId {
    SetBoardIdPayload payload;
    friend bool operator==(const SetBoardId&, const SetBoardId&) = default;
  };
  struct GoBack {
    friend bool operator==(const GoBack&, const GoBack&) = default;
  };
  struct ClientRegister {
    ClientRegisterPayload payload;
    friend bool operator==(const ClientRegister&, const ClientRegister&) = default;
  };

  std::variant<Press, Release, Hold, Repeat, SetBoardId, GoBack, ClientRegister> value;

  friend bool operator==(const ClientEvent&, const ClientEvent&) = default;
};

// The envelope; its one alternative is "event".
struct WsClientMessage {
  ClientEvent event;

  // Reads one text frame. Errors in the text itself and in the envelope's "type" carry their position.
  static std::expected<WsClientMessage, ReadError> from_json(std::string_view text);

  // The frame as a well-behaved device writes it: compact, every member present (absent ones as
  // null). Reading it back gives this message again.
  std::string to_json() const;

  friend bool operator==(const WsClientMessage&, const WsClientMessage&) = default;
};

}  // namespace korvel::server::messages

namespace korvel::support::json {

template <>
struct RecordTraits<server::messages::ClientDeviceInfo> {
  using R = server::messages::ClientDeviceInfo;
  static constexpr std::string_view name = "ClientDeviceInfo";
  static constexpr auto fields() {
    return std::make_tuple(field("type", &R::type), field("os", &R::os), field("browser", &R::browser));
  }
};
template <>
struct RecordTraits<server::messages::ClientRegisterPayload> {
  using R = server::messages::ClientRegisterPayload;
  static constexpr std::string_view name = "ClientRegisterPayload";
  static constexpr auto fields() {
    return std::make_tuple(field("clientUuid", &R::client_uuid), field("name", &R::name), field("device", &R::device));
  }
};
template <>
struct RecordTraits<server::messages::SetBoardIdPayload> {
  using R = server::messages::SetBoardIdPayload;
  static constexpr std::string_view name = "SetBoardIdPayload";
  static constexpr auto fields() {
    return std::make_tuple(field("clientUuid", &R::client_uuid), field("profileId", &R::profile_id),
                           field("boardId", &R::board_id));
  }
};

// The events, each written with its tag first under "event".
template <>
struct RecordTraits<server::messages::ClientEvent::Press> {
  using R = server::messages::ClientEvent::Press;
  static constexpr std::string_view name = "Press";
  static constexpr std::string_view tag = "press";
  static constexpr auto fields() { return std::make_tuple(field("payload", &R::item_id)); }
};
template <>
struct RecordTraits<server::messages::ClientEvent::Release> {
  using R = server::messages::ClientEvent::Release;
  static constexpr std::string_view name = "Release";
  static constexpr std::string_view tag = "release";
  static constexpr auto fields() { return std::make_tuple(field("payload", &R::item_id)); }
};
template <>
struct RecordTraits<server::messages::ClientEvent::Hold> {
  using R = server::messages::ClientEvent::Hold;
  static constexpr std::string_view name = "Hold";
  static constexpr std::string_view tag = "hold";
  static constexpr auto fields() { return std::make_tuple(field("payload", &R::item_id)); }
};
template <>
struct RecordTraits<server::messages::ClientEvent::Repeat> {
  using R = server::messages::ClientEvent::Repeat;
  static constexpr std::string_view name = "Repeat";
  static constexpr std::string_view tag = "repeat";
  static constexpr auto fields() { return std::make_tuple(field("payload", &R::item_id)); }
};
template <>
struct RecordTraits<server::messages::ClientEvent::SetBoardId>
    : server::messages::PayloadAlternative<server::messages::ClientEvent::SetBoardId, "setBoardId"> {};
template <>
struct RecordTraits<server::messages::ClientEvent::GoBack> {
  static constexpr std::string_view name = "GoBack";
  static constexpr std::string_view tag = "goBack";
  static constexpr auto fields() { return std::tuple<>{}; }
};
template <>
struct RecordTraits<server::messages::ClientEvent::ClientRegister>
    : server::messages::PayloadAlternative<server::messages::ClientEvent::ClientRegister, "clientRegister"> {};
template <>
struct RecordTraits<server::messages::ClientEvent> {
  static constexpr std::string_view name = "ClientEvent";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::ClientEvent::value;
};
// The envelope and its one alternative: {"type":"event","event":<the event>}.
template <>
struct RecordTraits<server::messages::WsClientMessage> {
  using R = server::messages::WsClientMessage;
  static constexpr std::string_view name = "WsClientMessage";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::string_view tag = "event";
  static constexpr auto fields() { return std::make_tuple(field("event", &R::event)); }
};

}  // namespace korvel::support::json
