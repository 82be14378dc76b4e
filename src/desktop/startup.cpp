#include "desktop/startup.hpp"

#include <unistd.h>

#include <utility>

#include "support/async/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop {

namespace {
constexpr std::string_view startup_log = "desktop_lib::startup";
}

boost::asio::awaitable<void> startup(StartupContext context) {
  const std::uint16_t port = context.server.port;
  // The server's inputs go to the server; the report at the end runs on the same blocking pool.
  const boost::asio::any_io_executor blocking = context.server.blocking;
  const auto ending = [&context] {
    return context.lifecycle->exit_requested() || (context.exit_asked && context.exit_asked());
  };
  std::optional<std::uint16_t> running;
  bool server_started = false;
  if (ending()) {
    // Asked to end during set-up: no device is let in only to be sent away. One waiting on the
    // listener the program before handed over sees its connection end and tries again later.
    KLOG(info, startup_log, "The exit was asked for before the server started; it does not start");
    if (context.server.handed_listener >= 0) ::close(context.server.handed_listener);
  } else {
    auto started = co_await server::start_server(context.executor, std::move(context.server));
    if (!started) {
      const std::string text = started.error().to_string();
      KLOG(error, startup_log, "Server failed to start", {{"message", text}});
      context.server_start_error->set(text);
    } else {
      server_started = true;
      const std::uint16_t bound = started->port();
      const bool kept = co_await context.lifecycle->keep_server(*started);
      if (kept) {
        context.lifecycle->set_server_port(bound == 0 ? port : bound);
        running = bound;
      }
    }
  }

  if (!ending()) {
    bool go_on = true;
    if (server_started && context.start_all_plugins) {
      domain::Result<void> plugins = co_await context.start_all_plugins();
      if (!plugins) KLOG(error, startup_log, "Failed to start Plugin processes", {{"error", plugins.error().to_string()}});
      go_on = !ending();
    }
    if (go_on) {
      {
        auto profiles = co_await context.services->profile_service.lock();
        domain::Result<void> finished = co_await profiles->finish_begun_deletions();
        if (!finished) {
          KLOG(error, startup_log, "Failed to remove what is left of deleted Profiles",
               {{"error", finished.error().to_string()}});
        }
        domain::Result<void> made = co_await profiles->ensure_default_profile();
        if (!made) KLOG(error, startup_log, "Failed to set up the default Profile", {{"error", made.error().to_string()}});
      }
      {
        auto state = co_await context.services->client_state_service.lock();
        domain::Result<void> repaired = co_await state->ensure_current_state();
        if (!repaired) {
          KLOG(error, startup_log, "Failed to set up the current Client state", {{"error", repaired.error().to_string()}});
        }
      }
    }
  }

  context.lifecycle->mark_startup_finished();
  KLOG(info, startup_log, "setup complete");
  if (context.on_finished) {
    // What it reports may wait on the network's resolver (this computer's name under ".local").
    support::async::post_blocking(
        blocking, [finished = std::move(context.on_finished), running] { finished(running); },
        "start-up report");
  }
}

}  // namespace korvel::desktop
