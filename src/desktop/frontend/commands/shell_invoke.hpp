#pragma once
// The front-end's calls that are no shell command of their own reach the command dispatch here,
// in the shell's transport form: {"ok": true, "value": <answer>} or {"ok": false, "error": "<text>"}.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "shell/shell.hpp"

namespace korvel::desktop::frontend::commands {

// Dispatches `name` with `arguments` against the shell's managed state and waits for the answer;
// an unknown name is refused with "Command <name> not found". Task commands run on `executor`, the
// at-once commands that wait on files on `blocking`. Gives the envelope's JSON text: the answer,
// already JSON text, is placed into it as it is.
boost::asio::awaitable<std::string> invoke_command(shell::Shell* shell, boost::asio::any_io_executor executor,
                                                    boost::asio::any_io_executor blocking, std::string name,
                                                    shell::Json arguments);

}  // namespace korvel::desktop::frontend::commands
