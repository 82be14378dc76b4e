#pragma once
// A call from the desktop front-end's page, as the bridge hands it over: the shell's own plugin
// commands ("plugin:<plugin>|<command>") pass the compiled-in grants first, and of those granted only
// the few this shell carries out run; everything else is the program's command of that name. The
// answer is the envelope's JSON text, {"ok": true, "value": ...} or {"ok": false, "error": text},
// the error telling apart three refusals:
//   "command <name> not allowed"                       a plugin command the grants refuse
//   "command <name> is not available on this system"   granted, but this shell does not provide it
//   "Command <name> not found"                         no command of the program has that name

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "desktop/context/permissions.hpp"
#include "desktop/frontend/opener.hpp"
#include "domain/ports/dialog_port.hpp"
#include "shell/shell.hpp"

namespace korvel::desktop::frontend {

boost::asio::awaitable<std::string> invoke_from_page(shell::Shell* shell, boost::asio::any_io_executor executor,
                                                     boost::asio::any_io_executor blocking,
                                                     std::string version,
                                                     std::shared_ptr<domain::DialogPort> dialogs,
                                                     std::shared_ptr<UrlOpener> opener, std::string cmd,
                                                     shell::Json args);

}  // namespace korvel::desktop::frontend
