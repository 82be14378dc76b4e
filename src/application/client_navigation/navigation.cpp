/*
 * Forwards both kinds of move to the context's write port, which does the work and keeps the
 * history in step. The history in the context is not touched here, so callers need not record
 * anything themselves.
 */
#include "application/client_navigation/navigation.hpp"

#include <utility>

namespace korvel::application::client_navigation {

domain::Result<std::optional<NavigationOutcome>> navigate_client(const NavigationContext& context, ClientRef client,
                                                                 Navigation navigation) {
  return context.writes->navigate_client(std::move(client), navigation);
}

domain::Result<std::vector<NavigationOutcome>> relocate_clients(const NavigationContext& context,
                                                                domain::DbConnection& db, RelocationScope scope) {
  return context.writes->relocate_clients(db, scope);
}

}  // namespace korvel::application::client_navigation
