#pragma once
// The upgrade handlers of the three WebSocket endpoints.
//
// "/ws/plugin" and "/ws/editor" are for the local machine only: a peer off the loopback interface
// gets a plain 403 "Non-loopback peer rejected" and never a socket. Their credentials travel in the
// Sec-WebSocket-Protocol header: a 64-character hexadecimal token and "korvel-plugin-v<N>" or
// "korvel-editor-v<N>" with the API version. Every other refusal completes the upgrade and then
// sends one close frame: 4002 for missing or rejected credentials, 4003 for an unsupported API
// version. An admitted socket goes to its socket task, which checks the grant once more.
//
// "/ws/client" admits every upgrade whose Origin, when present, names the request's own host, so
// that a page of another site cannot open a device connection through the user's browser.
//
// Client connections take messages of up to 1 MiB, the loopback channels up to 16 MiB. A client
// socket's system send buffer is capped (64 KiB), so that what a device has not taken yet stays
// mostly in its outbound queue, where its bound sees it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/upgrade.hpp"
#include "server/session/socket_start.hpp"
#include "server/upgrade_routes.hpp"

namespace korvel::server::session {

inline constexpr std::string_view plugin_subprotocol_prefix = "korvel-plugin-v";
inline constexpr std::string_view editor_subprotocol_prefix = "korvel-editor-v";

struct SubprotocolCredentials {
  std::string token;  // as presented: 64 hexadecimal digits of either case
  std::uint32_t api_version = 0;

  friend bool operator==(const SubprotocolCredentials&, const SubprotocolCredentials&) = default;
};

// Read from the first Sec-WebSocket-Protocol header: its comma-separated entries, trimmed, in any
// order; the token is the first entry of 64 hexadecimal digits, the version the number after the
// prefix in the first entry that starts with it ("+" and leading zeros allowed, at most 2^32 - 1).
std::optional<SubprotocolCredentials> parse_plugin_subprotocol(const http::Headers& headers);
std::optional<SubprotocolCredentials> parse_editor_subprotocol(const http::Headers& headers);

std::shared_ptr<http::UpgradeHandler> make_plugin_upgrade_handler(SessionServices services);
std::shared_ptr<http::UpgradeHandler> make_editor_upgrade_handler(SessionServices services);
std::shared_ptr<http::UpgradeHandler> make_client_upgrade_handler(SessionServices services);

// The three handlers, for the main router.
server::UpgradeRoutes make_upgrade_routes(const SessionServices& services);

}  // namespace korvel::server::session
