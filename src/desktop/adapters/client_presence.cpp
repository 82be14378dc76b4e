/*
 * Gives the domain's presence port a RegistryClientPresence that shares ownership of the server's
 * registry.
 */
#include "desktop/adapters/client_presence.hpp"

#include <utility>

#include "server/state/client_presence.hpp"

namespace korvel::desktop::adapters {

std::shared_ptr<domain::ClientPresence> make_client_presence(std::shared_ptr<server::state::Broadcaster> registry) {
  return std::make_shared<server::state::RegistryClientPresence>(std::move(registry));
}

}  // namespace korvel::desktop::adapters
