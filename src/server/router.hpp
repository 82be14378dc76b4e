#pragma once
// The main server's router: the static areas "/client", "/plugin" and "/files", the icon route
// "/icons/{name}/icons/{file}", and the WebSocket endpoints "/ws/client", "/ws/plugin" and
// "/ws/editor". Each area puts its own response headers on every answer it gives, errors included;
// any other path is 404 with an empty body and none of those headers.

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/icon_resolver.hpp"
#include "http/service.hpp"
#include "server/upgrade_routes.hpp"

namespace korvel::server {

struct ServerConfig {
  std::filesystem::path client_dir;               // served at "/client"
  std::filesystem::path data_dir;                 // its "plugins" and "files" folders are served
  std::filesystem::path builtin_plugins_dir;      // last folder of the "/plugin" chain
  std::filesystem::path development_plugins_dir;  // first folder of the "/plugin" chain
  std::shared_ptr<domain::IconResolver> icon_resolver;
};

// `blocking` runs the icon lookups, which read the file system.
std::shared_ptr<http::HttpService> build_http_router(UpgradeRoutes routes, ServerConfig config,
                                               boost::asio::any_io_executor blocking);

}  // namespace korvel::server
