#pragma once
// Frames that the program sends to client devices on "/ws/client", always in the event envelope:
//   {"type":"event","event":{"event":"profileChanged","payload":3}}
// The inner object is its alternative's record with the alternative's tag first, each alternative
// described below like every other record.
// Every record member is written, in the order its record describes (application/records for the
// deck's records); an absent optional one as null.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "application/records/deck_records.hpp"
#include "domain/entities/deck.hpp"
#include "domain/state.hpp"
#include "server/messages/envelope.hpp"
#include "server/messages/errors.hpp"
#include "server/messages/settings_response.hpp"

namespace korvel::server::messages {

enum class RejectionReason : std::uint8_t {
  blocked,  // "Blocked": the registration itself refused the device
  denied,   // "Denied": the user refused the device
};

// The deck's records, written as every channel writes them (application/records).
using TitlePayload = domain::TitleState;  // "align": "top", "middle" or "bottom"
using IconPayload = domain::IconState;    // "mode": "stroke", "fill" or "original"
using ColorPayload = domain::ColorState;
using StatePayload = application::records::CurrentStateDto;
using ItemPayload = application::records::ItemStateDto;
using PagePayload = domain::Page;
using BoardStatePayload = application::records::BoardStateDto;
using GetLayoutDto = domain::Layout;
using GetStyleDto = domain::Style;

// The full state of one device, sent when its registration is accepted.
struct ClientStatePayload {
  std::string client_uuid;
  std::int32_t profile_id = 0;
  std::int32_t board_id = 0;
  std::vector<BoardStatePayload> boards;  // every board of the profile, in ascending board id
  GetLayoutDto layout;
  GetStyleDto style;

  friend bool operator==(const ClientStatePayload&, const ClientStatePayload&) = default;
};

// The inner object, tagged by "event" (its alternatives' descriptions give the tags). The alternatives
// have no member initialisers, so that the variant can be default-constructed inside the class.
struct ClientOutboundEvent {
  struct ConnectionPending {
    friend bool operator==(const ConnectionPending&, const ConnectionPending&) = default;
  };
  struct ConnectionRejected {
    RejectionReason reason;
    friend bool operator==(const ConnectionRejected&, const ConnectionRejected&) = default;
  };
  struct ClientDeleted {
    friend bool operator==(const ClientDeleted&, const ClientDeleted&) = default;
  };
  struct ClientState {
    ClientStatePayload payload;
    friend bool operator==(const ClientState&, const ClientState&) = default;
  };
  struct ProfileChanged {
    std::int32_t profile_id;
    friend bool operator==(const ProfileChanged&, const ProfileChanged&) = default;
  };
  // One message per changed item: the broadcaster puts exactly one item in it.
  struct ItemsState {
    std::vector<ItemPayload> items;
    friend bool operator==(const ItemsState&, const ItemsState&) = default;
  };
  struct CurrentStateChanged {
    friend bool operator==(const CurrentStateChanged&, const CurrentStateChanged&) = default;
  };

  std::variant<ConnectionPending, ConnectionRejected, ClientDeleted, ClientState, ProfileChanged, ItemsState,
               CurrentStateChanged>
      value;

  friend bool operator==(const ClientOutboundEvent&, const ClientOutboundEvent&) = default;
};

// The envelope. Its response alternative is written like the settings answers of the other channels
// and is never sent to a device, since a device asks nothing.
struct ClientOutboundMessage {
  struct Event {
    ClientOutboundEvent event;
    friend bool operator==(const Event&, const Event&) = default;
  };
  using Response = SettingsAnswer;

  std::variant<Event, Response> value;

  // The frame text. Fails only for a response whose settings hold a number JSON cannot express.
  std::expected<std::string, WriteError> to_json() const;

  friend bool operator==(const ClientOutboundMessage&, const ClientOutboundMessage&) = default;
};

}  // namespace korvel::server::messages

namespace korvel::support::json {

template <>
struct EnumTraits<server::messages::RejectionReason> {
  static constexpr std::array<std::string_view, 2> names{"Blocked", "Denied"};
};
// The inner object's alternatives, each written with its tag first, under "event".
template <>
struct RecordTraits<server::messages::ClientOutboundEvent::ConnectionPending> {
  static constexpr std::string_view name = "ConnectionPending";
  static constexpr std::string_view tag = "connectionPending";
  static constexpr auto fields() { return std::tuple<>{}; }
};
template <>
struct RecordTraits<server::messages::ClientOutboundEvent::ConnectionRejected> {
  using R = server::messages::ClientOutboundEvent::ConnectionRejected;
  static constexpr std::string_view name = "ConnectionRejected";
  static constexpr std::string_view tag = "connectionRejected";
  static constexpr auto fields() { return std::make_tuple(field("reason", &R::reason)); }
};
template <>
struct RecordTraits<server::messages::ClientOutboundEvent::ClientDeleted> {
  static constexpr std::string_view name = "ClientDeleted";
  static constexpr std::string_view tag = "clientDeleted";
  static constexpr auto fields() { return std::tuple<>{}; }
};
template <>
struct RecordTraits<server::messages::ClientOutboundEvent::ClientState>
    : server::messages::PayloadAlternative<server::messages::ClientOutboundEvent::ClientState, "clientState"> {};
template <>
struct RecordTraits<server::messages::ClientOutboundEvent::ProfileChanged> {
  using R = server::messages::ClientOutboundEvent::ProfileChanged;
  static constexpr std::string_view name = "ProfileChanged";
  static constexpr std::string_view tag = "profileChanged";
  static constexpr auto fields() { return std::make_tuple(field("payload", &R::profile_id)); }
};
template <>
struct RecordTraits<server::messages::ClientOutboundEvent::ItemsState> {
  using R = server::messages::ClientOutboundEvent::ItemsState;
  static constexpr std::string_view name = "ItemsState";
  static constexpr std::string_view tag = "itemsState";
  static constexpr auto fields() { return std::make_tuple(field("payload", &R::items)); }
};
template <>
struct RecordTraits<server::messages::ClientOutboundEvent::CurrentStateChanged> {
  static constexpr std::string_view name = "CurrentStateChanged";
  static constexpr std::string_view tag = "currentStateChanged";
  static constexpr auto fields() { return std::tuple<>{}; }
};
template <>
struct RecordTraits<server::messages::ClientOutboundEvent> {
  static constexpr std::string_view name = "ClientOutboundEvent";
  static constexpr std::string_view tag_key = "event";
  static constexpr auto held = &server::messages::ClientOutboundEvent::value;
};
// The envelope, tagged by "type": {"type":"event","event":<the inner object>} or the settings answer.
template <>
struct RecordTraits<server::messages::ClientOutboundMessage::Event>
    : server::messages::EventAlternative<server::messages::ClientOutboundMessage::Event> {};
template <>
struct RecordTraits<server::messages::ClientOutboundMessage> {
  static constexpr std::string_view name = "ClientOutboundMessage";
  static constexpr std::string_view tag_key = "type";
  static constexpr auto held = &server::messages::ClientOutboundMessage::value;
};
template <>
struct RecordTraits<server::messages::ClientStatePayload> {
  using R = server::messages::ClientStatePayload;
  static constexpr std::string_view name = "ClientStatePayload";
  static constexpr auto fields() {
    return std::make_tuple(field("clientUuid", &R::client_uuid), field("profileId", &R::profile_id),
                           field("boardId", &R::board_id), field("boards", &R::boards), field("layout", &R::layout),
                           field("style", &R::style));
  }
};

}  // namespace korvel::support::json
