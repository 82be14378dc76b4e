#pragma once
// The writes of client devices and profiles that the application services start. Each call but the
// relocation is one transaction on the writer connection, run to its commit before returning (SQLite
// work is short and runs inline); every failure rolls the whole transaction back. The navigation
// history follows only moves that were committed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/navigation.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class DeckWrites {
 public:
  virtual ~DeckWrites() = default;

  // Applies one navigation to one client and keeps its history in step. None when nothing moved: no
  // such client, board or profile, a board of another profile chosen in the desktop window, or no
  // page to go to.
  virtual Result<std::optional<NavigationOutcome>> navigate_client(ClientRef client, Navigation navigation) = 0;
  // Moves every client that shows the board (or profile) to the first page of the same profile
  // without that board (or of the first other profile), in client-id order, forgetting their
  // histories; a board is also forgotten in every history. BoardNotFound, NoFallbackProfile and
  // NoFallbackBoard when there is nowhere to go. Runs on `db` inside the write transaction its caller
  // opened and opens none, so the moves are committed or rolled back with the caller's work. The
  // history is not part of that transaction: it changes once the relocation succeeded, and a failed
  // relocation leaves it as it was.
  virtual Result<std::vector<NavigationOutcome>> relocate_clients(DbConnection& db, RelocationScope scope) = 0;
  // A new client with a fresh random uuid; the name, profile and board are stored as given.
  virtual Result<Client> register_client(std::string name, std::uint32_t profile_id, std::uint32_t board_id) = 0;
  // New clients for many devices at once, in the order given, one result each. A client that cannot
  // be stored fails alone; the others are kept. Writers that can store them all in one transaction
  // do so (a failed commit then fails every one of them); by default each is a register_client,
  // under a fresh uuid whatever the entry names.
  struct NewClientEntry {
    std::string name;
    std::uint32_t profile_id = 0;
    std::uint32_t board_id = 0;
    // The uuid the client is stored under, made when its device was queued (the user is shown it
    // while asked to approve the device); a fresh random one when empty.
    std::string uuid{};
  };
  virtual std::vector<Result<Client>> register_clients(std::vector<NewClientEntry> entries) {
    std::vector<Result<Client>> stored;
    stored.reserve(entries.size());
    for (NewClientEntry& entry : entries) {
      stored.push_back(register_client(std::move(entry.name), entry.profile_id, entry.board_id));
    }
    return stored;
  }
  // A profile with the default style and layout and one board pinned as its first page; gives its id.
  virtual Result<std::int32_t> create_profile(std::string name) = 0;
};

}  // namespace korvel::domain
