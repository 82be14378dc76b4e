/*
 * Takes one command call from the page and produces the text of its answer envelope. The access
 * decision comes first: refused and unsupported calls end with an error envelope, and permitted
 * plugin commands are carried out by the dialog, opener and updater helpers. The program's own
 * commands go to the shell's registry if it has them and to invoke_command otherwise.
 */
#include "desktop/frontend/calls.hpp"

#include <string_view>
#include <utility>

#include "desktop/frontend/commands/shell_invoke.hpp"
#include "desktop/frontend/dialogs.hpp"
#include "desktop/frontend/updater.hpp"
#include "shell/bridge/bridge.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::frontend {

namespace {

constexpr std::string_view frontend_log = "desktop_lib::app";

std::string refused_call(std::string text) {
  return shell::bridge::envelope_text(shell::Json{{"ok", false}, {"error", std::move(text)}});
}

// A granted command this shell does not provide: the page learns that it cannot have it here, not
// that it asked for something that does not exist.
std::string unavailable_call(const std::string& cmd) {
  return refused_call("command " + cmd + " is not available on this system");
}

}  // namespace

// The strings, arguments and shared pointers are taken by value so that the coroutine owns them
// across suspensions. The shell is a plain pointer and must outlive the call.
boost::asio::awaitable<std::string> invoke_from_page(shell::Shell* shell, boost::asio::any_io_executor executor,
                                                     boost::asio::any_io_executor blocking,
                                                     std::string version,
                                                     std::shared_ptr<domain::DialogPort> dialogs,
                                                     std::shared_ptr<UrlOpener> opener, std::string cmd,
                                                     shell::Json args) {
  using shell::bridge::envelope_text;
  // The window and origin are fixed here, so each call is judged as coming from the local main
  // window. The check only views cmd and args, which must not be moved from before it.
  const context::AccessDecision decision = context::check_frontend_call(
      context::FrontendCall{cmd, "main", context::CallerOrigin::local, &args});
  switch (decision) {
    case context::AccessDecision::refused:
      KLOG(warn, frontend_log, "A front-end call was refused", {{"command", cmd}});
      co_return refused_call("command " + cmd + " not allowed");
    case context::AccessDecision::unsupported:
      co_return unavailable_call(cmd);
    case context::AccessDecision::run:
      if (cmd == "plugin:app|version") co_return envelope_text(shell::Json{{"ok", true}, {"value", version}});
      // Moving cmd is fine inside this branch because it always returns, so the tests below never
      // see the emptied string.
      if (is_frontend_dialog(cmd)) {
        const shell::Json picked = co_await run_frontend_dialog(std::move(cmd), std::move(args), dialogs);
        co_return envelope_text(picked);
      }
      if (is_frontend_open_url(cmd)) co_return envelope_text(run_open_url(args, opener.get()));
      if (is_frontend_update_check(cmd)) co_return envelope_text(run_update_check(this_build_target()));
      // A plugin command is never one of the program's own, whatever the grants say runs here.
      co_return unavailable_call(cmd);
    case context::AccessDecision::own_command:
      break;
  }
  // A name registered with the shell takes precedence over the same name in invoke_command.
  if (!shell->commands().has(cmd)) {
    co_return co_await commands::invoke_command(shell, std::move(executor), std::move(blocking), std::move(cmd),
                                                std::move(args));
  }
  const shell::Json answered = co_await shell->commands().invoke(std::move(cmd), std::move(args));
  co_return envelope_text(answered);
}

}  // namespace korvel::desktop::frontend
