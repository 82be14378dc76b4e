#pragma once
// Moving a client device between boards and profiles: which client, which move, and what a move that
// happened reports. Ids here are the services' unsigned ones.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace korvel::domain {

// How a navigation finds its client: by its database id or by its uuid.
struct ClientRef {
  // The alternatives have no member initialisers, so that the variant can be built inside the class.
  struct Id {
    std::uint32_t value;
  };
  struct Uuid {
    std::string value;
  };

  ClientRef(Id id) : key(id) {}
  ClientRef(Uuid uuid) : key(std::move(uuid)) {}

  std::variant<Id, Uuid> key;
};

struct Navigation {
  // Opens a board; a board of another profile takes the client to that profile.
  struct OpenBoard {
    std::uint32_t board_id;
  };
  // Opens a board of the client's own profile, as chosen in the desktop window; a page starts the
  // client's history afresh, and a board of another profile is refused (nothing moves).
  struct SelectBoard {
    std::uint32_t board_id;
  };
  // Returns to the previous board, or to the profile's first page when there is none.
  struct GoBack {};
  // Shows another profile, starting on its first page.
  struct SwitchProfile {
    std::uint32_t profile_id;
  };

  Navigation(OpenBoard step) : step(step) {}
  Navigation(SelectBoard step) : step(step) {}
  Navigation(GoBack step) : step(step) {}
  Navigation(SwitchProfile step) : step(step) {}

  std::variant<OpenBoard, SelectBoard, GoBack, SwitchProfile> step;
};

// A client that was moved: its uuid as read before the move, and where it is now.
struct NavigationOutcome {
  std::string client_uuid{};
  std::uint32_t profile_id = 0;
  std::uint32_t board_id = 0;

  friend bool operator==(const NavigationOutcome&, const NavigationOutcome&) = default;
};

// The board or profile about to be deleted, whose clients must move elsewhere.
struct RelocationScope {
  enum class Kind : std::uint8_t { Board, Profile };

  static RelocationScope board(std::uint32_t id) { return {Kind::Board, id}; }
  static RelocationScope profile(std::uint32_t id) { return {Kind::Profile, id}; }

  Kind kind = Kind::Board;
  std::uint32_t id = 0;
};

}  // namespace korvel::domain
