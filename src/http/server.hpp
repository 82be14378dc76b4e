#pragma once
// An HTTP/1.1 server: a bound listener, one task per connection, keep-alive, WebSocket upgrades,
// and a graceful shutdown that ends within a bounded time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/limits.hpp"
#include "http/service.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::http {

struct ServeOptions {
  // Longest request body read; a longer one reaches the service as BodyStatus::too_large.
  std::size_t body_limit = 1024 * 1024;
  // How long open connections get to finish once the shutdown has begun, before they are closed by
  // force; the same time again is waited for them to wind down after that.
  std::chrono::milliseconds grace{5000};
  // How long a connection gets to send a whole request head, from its start or from the first byte
  // of a later request; unset for no limit.
  std::optional<std::chrono::milliseconds> head_timeout;
  // How long a keep-alive connection may wait for its next request; unset for no limit.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Connections beyond these are closed as soon as they are accepted; unset for no caps.
  std::optional<ConnectionCaps> caps;
  // The executors the accepted connections are spread over, one after the other, each connection
  // on a strand of its own there; empty for the server's own executor. Given, the first of them
  // accepts the connections, and the server's own executor none: its other work holds up no accept.
  std::vector<boost::asio::any_io_executor> connection_executors;
};

using StopSignal = support::async::OneShotReceiver<std::monostate>;

class HttpServer {
 public:
  // Binds and listens; nothing is served before serve().
  static std::expected<HttpServer, std::error_code> bind(const boost::asio::any_io_executor& executor,
                                                         const std::string& address, std::uint16_t port,
                                                         std::shared_ptr<HttpService> service,
                                                         ServeOptions options = {});

  // Serves on a TCP socket that listens already (IPv4 or IPv6), taking the descriptor over: it is
  // closed with the server, or here when it cannot be taken.
  static std::expected<HttpServer, std::error_code> adopt(const boost::asio::any_io_executor& executor,
                                                          int listener, std::shared_ptr<HttpService> service,
                                                          ServeOptions options = {});

  std::uint16_t port() const;

  // A close-on-exec duplicate of the listening socket, the caller's to close: it goes on listening
  // once this server has stopped, and what connects meanwhile waits in its backlog. -1 (errno set)
  // when none can be made.
  int duplicate_listener() const;

  // Serves until `stop` gives its signal or its sender goes away; then stops accepting, asks every
  // open connection to finish (an idle keep-alive connection closes at once, a request in hand is
  // answered without keep-alive, a WebSocket gets a close 1001), closes by force what is left after
  // the grace period, and returns. The result is the text of the accept error that ended serving
  // early, if one did.
  boost::asio::awaitable<std::optional<std::string>> serve(StopSignal stop) const;

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::http
