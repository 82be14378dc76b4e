#pragma once
// What the plugin runtime needs of the store of plugin grants, and what the server's admission tells
// the runtime back: a grant issued at each spawn, its revocations, and a refused plugin connection.
// The device server implements the store; the runtime only sees these.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

struct IssuedPluginGrant {
  std::string plugin_id;
  std::string token;  // for the process environment only
  std::uint64_t spawn_generation = 0;
  std::uint32_t api_version = 0;
};

// The plugin runtime's view of the store.
class PluginGrants {
 public:
  virtual ~PluginGrants() = default;
  // At process spawn. The plugin's earlier grant stops working at once and its admitted-connection
  // record goes.
  virtual boost::asio::awaitable<IssuedPluginGrant> issue_plugin_grant(std::string plugin_id,
                                                                       std::uint32_t api_version) = 0;
  virtual boost::asio::awaitable<void> revoke_plugin_grant(std::string plugin_id) = 0;
  // Only while the plugin's grant still has this generation.
  virtual boost::asio::awaitable<void> revoke_generation(std::string plugin_id, std::uint64_t generation) = 0;
  // Every plugin and editor grant.
  virtual boost::asio::awaitable<void> revoke_all() = 0;
};

// The plugin runtime's answer to a refused plugin connection.
class PluginConnectionFailures {
 public:
  virtual ~PluginConnectionFailures() = default;
  virtual boost::asio::awaitable<Result<void>> on_connection_failed(std::string plugin_id,
                                                                    std::uint64_t spawn_generation,
                                                                    std::string code, std::string message) = 0;
};

}  // namespace korvel::domain
