#pragma once
// Starting the program's two HTTP servers as one unit and stopping them in order: the main server
// (devices, plugin processes, editors) on all interfaces at the configured port, and the Developer
// Control Channel on 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/ports/development_link_service.hpp"
#include "domain/ports/plugin_service.hpp"
#include "server/router.hpp"

namespace korvel::server {

class ServerError {
 public:
  enum class Kind : std::uint8_t { Bind, ControlChannel };

  static ServerError bind(std::uint16_t port, std::error_code source);
  static ServerError control_channel(std::error_code source);

  Kind kind() const noexcept { return kind_; }
  std::uint16_t port() const noexcept { return port_; }
  const std::error_code& source() const noexcept { return source_; }
  // "could not bind server to port {}: {}", "could not start the Developer Control Channel: {}"
  std::string to_string() const;

 private:
  ServerError(Kind kind, std::uint16_t port, std::error_code source)
      : kind_(kind), port_(port), source_(source) {}
  Kind kind_;
  std::uint16_t port_;
  std::error_code source_;
};

struct StartServerInputs {
  std::uint16_t port = 8723;
  // The control channel.
  std::shared_ptr<domain::PluginService> plugins;
  std::shared_ptr<domain::DevelopmentLinkService> development_links;
  std::filesystem::path descriptor_path;
  std::string app_version;
  // The main router.
  server::UpgradeRoutes upgrade_routes;
  server::ServerConfig config;
  boost::asio::any_io_executor blocking;
  // The executors the main server's connections are spread over in turn; empty for its own.
  std::vector<boost::asio::any_io_executor> connection_executors{};
  // Where the main server listens (all interfaces unless a test says otherwise), and how long open
  // connections get at shutdown before they are closed by force.
  std::string bind_address = "0.0.0.0";
  std::chrono::milliseconds grace{5000};
  // How long a port that is taken is tried again before the start fails. Only a restart gives it
  // time: the program it replaces, or a process that one started, may still hold the port for a
  // moment on its way out. On any other start the port is another program's, which does not let it
  // go, and the start fails at once.
  std::chrono::milliseconds bind_retry{0};
  // The main server's listening socket that the program before a restart handed over; -1: none.
  // Served on instead of a new bind when it listens at `port` on `bind_address`; otherwise (the
  // port was changed in the settings since) it is closed and the port bound as on any start.
  int handed_listener = -1;
};

class ServerHandle {
 public:
  // Stops the main server and waits for its task, then stops the control channel and removes its
  // descriptor. Never fails; any number of calls from any tasks, each returning once all of that
  // is done. Discarding every handle without it still stops both servers, but waits for nothing and
  // leaves the descriptor behind.
  boost::asio::awaitable<void> shutdown() const;

  std::uint16_t port() const;
  std::uint16_t control_port() const;

  // A duplicate of the main server's listening socket, for a restart to hand over; the caller's
  // to close. Taken before shutdown(), it goes on listening after it: devices that connect while
  // the program restarts wait in its backlog for the program that takes it over. -1 once taken
  // (or when none could be kept); one not taken is closed once the main server has stopped.
  int take_listener() const;

  struct Impl;
  explicit ServerHandle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// Binds the main listener, or takes over the handed-over one (failure: ServerError::Bind, nothing
// else started; a port in use is tried again every 100 ms for up to `bind_retry`), starts the control channel and writes its descriptor,
// and only then starts serving. A control channel that cannot be bound, or whose descriptor cannot be
// written, is ServerError::ControlChannel: the main listener is closed again and nothing serves.
boost::asio::awaitable<std::expected<ServerHandle, ServerError>> start_server(
    boost::asio::any_io_executor executor, StartServerInputs inputs);

}  // namespace korvel::server
