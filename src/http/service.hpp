#pragma once
// What a server serves: one asynchronous answer per request. The answer is a response, or for a
// WebSocket route the decision to switch protocols and the session to run on the new socket.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "http/websocket.hpp"

namespace korvel::http {

struct Upgrade {
  // Named in the Sec-WebSocket-Protocol header of the 101 answer when set.
  std::optional<std::string> subprotocol;
  // Runs once the connection has switched; the connection is the session's from then on. When the
  // switch never completes (the peer went away first) it is not called.
  std::function<boost::asio::awaitable<void>(WebSocket)> session;
  // The longest message the new WebSocket takes from its peer.
  std::size_t message_limit = client_message_limit;
};

using Reply = std::variant<Response, Upgrade>;

class HttpService {
 public:
  virtual ~HttpService() = default;
  virtual boost::asio::awaitable<Reply> handle(Request& request) = 0;
};

}  // namespace korvel::http
