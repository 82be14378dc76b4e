#pragma once
// The start-up task, spawned by set-up and awaited by nobody: the main server with the control
// channel, recorded in the Lifecycle; the plugin processes (only when the server started); the
// default profile; the current client state; then the start-up is marked finished ("setup
// complete") on every path, which the shutdown waits for. A failing step is logged and the
// sequence goes on; an exit asked for meanwhile (also one before the server starts) makes it skip
// to its end.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app_services/app_services.hpp"
#include "desktop/lifecycle.hpp"
#include "server/server_handle.hpp"

namespace korvel::desktop {

struct StartupContext {
  boost::asio::any_io_executor executor;
  server::StartServerInputs server;
  std::shared_ptr<Lifecycle> lifecycle;
  std::shared_ptr<TextCell> server_start_error;
  // Starts every plugin process.
  std::function<boost::asio::awaitable<domain::Result<void>>()> start_all_plugins;
  std::shared_ptr<const app_services::AppServices> services;
  // Whether an exit was asked for that the lifecycle has not heard of yet (one during set-up, before
  // the main loop runs): the server then does not start, nor anything after it.
  std::function<bool()> exit_asked;
  // Called after "setup complete" with the port the server runs on (nothing when it did not start),
  // on the blocking pool (`server.blocking`): it may wait, as a lookup of this computer's name does.
  std::function<void(std::optional<std::uint16_t>)> on_finished;
};

boost::asio::awaitable<void> startup(StartupContext context);

}  // namespace korvel::desktop
