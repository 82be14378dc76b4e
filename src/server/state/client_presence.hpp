#pragma once
// The client-presence port answered from the connection registry: a device is connected while its
// client uuid is bound to a connection.

#include <memory>

#include "domain/ports/client_presence.hpp"
#include "server/state/broadcaster.hpp"

namespace korvel::server::state {

class RegistryClientPresence final : public domain::ClientPresence {
 public:
  explicit RegistryClientPresence(std::shared_ptr<Broadcaster> registry) : registry_(std::move(registry)) {}

  boost::asio::awaitable<std::set<std::string>> connected_clients() override { co_return registry_->client_uuids(); }

 private:
  std::shared_ptr<Broadcaster> registry_;
};

}  // namespace korvel::server::state
