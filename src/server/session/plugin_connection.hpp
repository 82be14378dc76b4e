#pragma once
// A plugin process's part of its connection task. The connection is admitted under its plugin's
// admission lock: its grant is checked once more, and only then does it become the plugin's
// connection, retiring an older one (close 4001); the plugin side is told it connected and the
// plugin receives "authenticated". A newcomer whose grant is gone, or whose process the plugin side
// does not know, is refused with close 4004; a refused one never displaces the plugin's live
// connection.
//
// Once the connection has left the registry, under the same lock, the plugin's connected state and
// published values go, unless a newer connection of the plugin has taken its place.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "server/handlers/plugin_handlers.hpp"
#include "server/session/connection_parts.hpp"
#include "server/state/broadcaster.hpp"
#include "server/state/plugin_auth.hpp"

namespace korvel::server::session {

// Everything under the plugin's admission lock. Nothing when the connection was refused.
boost::asio::awaitable<std::optional<handlers::AuthenticatedPlugin>> admit_plugin(Connection& c,
                                                                                 const state::PluginIdentity& identity);

boost::asio::awaitable<void> release_plugin(const Connection& c, const state::PluginBinding& binding);

}  // namespace korvel::server::session
