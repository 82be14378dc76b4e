#pragma once
// The program from its first line to its exit code: the runtime, the shell, logging, the folders,
// one running program per data folder, set-up, the main loop, and the way out (window, tray,
// signals, a second launch).
//
// SIGINT and SIGTERM ask the shell to exit (no code), which goes through the Lifecycle's shutdown
// (the registry's requests are abandoned as it is asked for); then the front-end and the tray go,
// the runtime stops, and only after that is the instance lock let go; the code is 0. An exit that has not ended 20 seconds
// after it was asked for, by any path (a signal, the tray, the window, restart_app), ends the
// process with 1; an exit that was cancelled stops that count unless a signal asked for it. A second
// signal ends the process at once with 128 + the signal's number.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "desktop/bootstrap.hpp"
#include "desktop/lifecycle.hpp"
#include "shell/shell.hpp"

namespace korvel::desktop {

struct AppOptions {
  std::vector<std::string> arguments;  // argv, the program first
  DesktopParts parts = program_parts();
  std::chrono::milliseconds shutdown_bound{20'000};
};

// The process's exit code.
int run_app(AppOptions options);

// Asks the lifecycle for the exit; once it has stopped everything, asks the shell to end its loop
// with `code` (and the restart when `restart`). A cancelled exit leaves nothing behind: neither its
// restart nor its code waits for a later request, and the shell lets go of an exit (no restart)
// that the caller held for it.
boost::asio::awaitable<void> exit_through_lifecycle(shell::Shell* shell, std::shared_ptr<Lifecycle> lifecycle,
                                                    int code, bool restart);

// The shell's run-event handler: an exit request goes through only once the lifecycle (the one
// `lifecycle` gives; none: at once) has stopped everything in order; any other is handed to the
// lifecycle on `executor` by exit_through_lifecycle, and the loop goes on meanwhile; the shell
// holds such an exit until its outcome, so that a restart's request does not win over it.
shell::RunEventHandler exits_through_lifecycle(shell::Shell& shell,
                                               std::function<std::shared_ptr<Lifecycle>()> lifecycle,
                                               boost::asio::any_io_executor executor);

// Builds the generated context on a thread with an 8 MiB stack; a failure writes one line to
// standard error and ends the process with 101.
AppContext create_context_on_large_stack(const std::function<std::expected<AppContext, std::string>()>& make);

// "http://<address>:<port>/client" for each address.
std::vector<std::string> device_addresses(const std::vector<std::string>& addresses, std::uint16_t port);

}  // namespace korvel::desktop
