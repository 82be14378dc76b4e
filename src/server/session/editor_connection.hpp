#pragma once
// A plugin editor page's part of its connection task. The connection's grant is checked and bound
// to it, an older connection of the same editor session is retired (close 4001), and the page
// receives "authenticated" with its plugin's version (none when the plugin is not known). A
// connection whose grant is gone is refused with close 4004.
//
// Once the connection has left the registry, it gives up its grant binding, if the grant is still
// bound to it.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "server/handlers/plugin_handlers.hpp"
#include "server/session/connection_parts.hpp"
#include "server/state/plugin_auth.hpp"

namespace korvel::server::session {

// Nothing when the connection was refused.
boost::asio::awaitable<std::optional<handlers::AuthenticatedEditor>> admit_editor(Connection& c,
                                                                                 const state::EditorIdentity& identity);

boost::asio::awaitable<void> release_editor(const Connection& c, const handlers::AuthenticatedEditor& editor);

}  // namespace korvel::server::session
