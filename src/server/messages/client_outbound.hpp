#pragma once
// Frames that the program sends to client devices on "/ws/client", always in the event envelope:
//   {"type":"event","event":{"event":"profileChanged","payload":3}}
// Every record member is written, in the order declared here; an absent optional one as null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/state.hpp"
#include "server/messages/errors.hpp"
#include "server/messages/settings_response.hpp"

namespace korvel::server::messages {

enum class RejectionReason : std::uint8_t {
  blocked,  // "Blocked": the registration itself refused the device
  denied,   // "Denied": the user refused the device
};

// The display parts of an item's state are the domain's records, written as they are.
using TitlePayload = domain::TitleState;  // "align": "top", "middle" or "bottom"
using IconPayload = domain::IconState;    // "mode": "stroke", "fill" or "original"
using ColorPayload = domain::ColorState;

// An item's current state; all four members absent when the item has none.
struct StatePayload {
  std::optional<std::int32_t> id;
  std::optional<TitlePayload> title;
  std::optional<IconPayload> icon;
  std::optional<ColorPayload> color;

  // The snapshot without its uuid; all members absent for an item without a current state.
  static StatePayload of(const std::optional<domain::StateSnapshot>& snapshot);

  friend bool operator==(const StatePayload&, const StatePayload&) = default;
};

struct ItemPayload {
  std::int32_t id = 0;  // 0 in the notice of a deleted item
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  StatePayload state;

  friend bool operator==(const ItemPayload&, const ItemPayload&) = default;
};

struct PagePayload {
  std::int32_t board_id = 0;
  std::int32_t position = 0;

  friend bool operator==(const PagePayload&, const PagePayload&) = default;
};

struct BoardStatePayload {
  std::int32_t board_id = 0;
  std::string uuid;
  std::optional<std::string> name;
  std::optional<std::string> icon;
  std::optional<PagePayload> page;  // absent for a board that is not a page
  bool auto_return = false;
  std::vector<ItemPayload> items;

  friend bool operator==(const BoardStatePayload&, const BoardStatePayload&) = default;
};

struct GetLayoutDto {
  std::int32_t profile_id = 0;
  std::optional<std::int32_t> rows;
  std::optional<std::int32_t> cols;

  friend bool operator==(const GetLayoutDto&, const GetLayoutDto&) = default;
};

struct GetStyleDto {
  std::int32_t profile_id = 0;
  std::optional<std::int32_t> spacing;
  std::optional<std::int32_t> item_border;
  std::optional<std::string> item_border_color;
  std::optional<std::int32_t> item_border_radius;
  std::optional<std::string> item_background_color;
  std::optional<std::string> item_background_image;
  std::optional<std::string> background_image;
  std::optional<std::string> background_color;

  friend bool operator==(const GetStyleDto&, const GetStyleDto&) = default;
};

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

// The records, each written as a JSON object with every member, in the order declared.
void serialize(std::string& out, const TitlePayload& title);
void serialize(std::string& out, const IconPayload& icon);
void serialize(std::string& out, const ColorPayload& color);
void serialize(std::string& out, const StatePayload& state);
void serialize(std::string& out, const ItemPayload& item);
void serialize(std::string& out, const PagePayload& page);
void serialize(std::string& out, const BoardStatePayload& board);
void serialize(std::string& out, const GetLayoutDto& layout);
void serialize(std::string& out, const GetStyleDto& style);
void serialize(std::string& out, const ClientStatePayload& state);

// The inner object, tagged by "event". The alternatives have no member initialisers, so that the
// variant can be default-constructed inside the class.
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

  void serialize(std::string& out) const;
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
