#pragma once
// The upgrade handlers of the main server's three WebSocket endpoints: made by the connection side,
// served by the main router.

#include <memory>

#include "http/upgrade.hpp"

namespace korvel::server {

// The handlers of the three WebSocket endpoints; an endpoint without one answers 404.
struct UpgradeRoutes {
  std::shared_ptr<http::UpgradeHandler> client;
  std::shared_ptr<http::UpgradeHandler> plugin;
  std::shared_ptr<http::UpgradeHandler> editor;
};

}  // namespace korvel::server
