#include "desktop/adapters/client_presence.hpp"

#include <utility>

#include "server/session/client_presence.hpp"

namespace korvel::desktop::adapters {

std::shared_ptr<domain::ClientPresence> make_client_presence(std::shared_ptr<server::session::Broadcaster> registry) {
  return std::make_shared<server::session::RegistryClientPresence>(std::move(registry));
}

}  // namespace korvel::desktop::adapters
