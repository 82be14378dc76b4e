#pragma once
// Client navigation: a device (or the desktop window, acting for the selected device) opens a board,
// switches profile or goes back, and the clients on a board or profile that is being deleted move
// elsewhere. Each keeps the navigation history in step: a navigation runs as one write transaction,
// a relocation inside the write transaction of the deletion that needs it.

#include <memory>
#include <optional>
#include <vector>

#include "application/client_navigation/history.hpp"
#include "domain/navigation.hpp"
#include "domain/ports/deck_writes.hpp"
#include "domain/result.hpp"

namespace korvel::application::client_navigation {

using domain::ClientRef;
using domain::Navigation;
using domain::NavigationOutcome;
using domain::RelocationScope;

// Built once with the services and shared by the client state, client, profile and board services,
// so that all of them see and change the one history. `writes` must keep that same history in step
// with the moves it commits.
struct NavigationContext {
  std::shared_ptr<NavigationHistory> history;
  std::shared_ptr<domain::DeckWrites> writes;
};

// None when nothing moved; a client, board or profile that does not exist is not an error.
domain::Result<std::optional<NavigationOutcome>> navigate_client(const NavigationContext& context, ClientRef client,
                                                                 Navigation navigation);

// The moved clients in client-id order; empty when no client was affected. Runs on `db`, the writer's
// connection inside the caller's write transaction, and opens none: the caller's commit or rollback
// decides the moves.
domain::Result<std::vector<NavigationOutcome>> relocate_clients(const NavigationContext& context,
                                                                domain::DbConnection& db, RelocationScope scope);

}  // namespace korvel::application::client_navigation
