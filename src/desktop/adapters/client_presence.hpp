#pragma once
// Which client devices are connected: answered from the server's connection registry.

#include <memory>

#include "domain/ports/client_presence.hpp"
#include "server/state/broadcaster.hpp"

namespace korvel::desktop::adapters {

std::shared_ptr<domain::ClientPresence> make_client_presence(std::shared_ptr<server::state::Broadcaster> registry);

}  // namespace korvel::desktop::adapters
