#pragma once
// The WebSocket routes of the main server hand their requests to upgrade handlers: the client,
// plugin and editor endpoints each have one, implemented by the session code.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "http/service.hpp"

namespace korvel::http {

class UpgradeHandler {
 public:
  virtual ~UpgradeHandler() = default;
  // `request` is a well-formed WebSocket upgrade request (GET, Connection naming upgrade, Upgrade
  // websocket, a key, version 13); `request.peer` is the remote address. The handler answers with a
  // plain response (a refusal) or an Upgrade.
  virtual boost::asio::awaitable<Reply> admit(Request request) = 0;
};

// The upgrade machinery's own refusal of a request that is not a WebSocket upgrade, checked in this
// order: the method (405), the Connection, Upgrade, Sec-WebSocket-Key and Sec-WebSocket-Version
// headers (400), and a connection that cannot switch protocols (HTTP/1.0: 426). Nothing for a
// well-formed upgrade request.
std::optional<Response> check_upgrade_request(const Request& request);

}  // namespace korvel::http
