/*
 * Turns a front-end call into one JSON object: "ok" with a "value" on success, or "ok" false with
 * an "error" text. The arguments become the dispatch payload, and a one-shot channel carries the
 * command's answer back to the waiting coroutine.
 */
#include "desktop/commands/shell_invoke.hpp"

#include "desktop/commands/dispatch.hpp"
#include "support/async/oneshot.hpp"
#include "support/json/nlohmann.hpp"

namespace korvel::desktop::commands {

namespace {

shell::Json refused(std::string text) { return shell::Json{{"ok", false}, {"error", std::move(text)}}; }

}  // namespace

boost::asio::awaitable<shell::Json> invoke_command(shell::Shell* shell, boost::asio::any_io_executor executor,
                                                   std::string name, shell::Json arguments) {
  // The shell and its state live for the whole process.
  std::shared_ptr<const shell::ManagedState> state(std::shared_ptr<void>(), &shell->state());
  auto [sender, receiver] = support::async::make_oneshot<Answer>();
  // The responder is a std::function, whose target must be copyable; sharing the sender lets the
  // lambda be copied while there is still one sender.
  auto shared_sender = std::make_shared<support::async::OneShotSender<Answer>>(std::move(sender));
  json::Value payload = json::from_nlohmann(arguments);
  const bool handled = invoke_dispatch(DispatchContext{state, executor, nullptr}, name, std::move(payload),
                                       [shared_sender](Answer answer) { shared_sender->send(std::move(answer)); });
  // An unknown name is dropped without an answer, so it must be refused before waiting on the
  // receiver.
  if (!handled) co_return refused(not_found_text(name));
  std::optional<Answer> answer = co_await receiver.receive();
  if (!answer) co_return refused("the command ended without an answer");
  if (!answer->has_value()) co_return refused(std::move(answer->error()));
  // With exceptions switched off, a malformed text yields a discarded value, which is checked
  // next.
  shell::Json value = shell::Json::parse(**answer, nullptr, false);
  if (value.is_discarded()) co_return refused("the command's answer is not JSON");
  co_return shell::Json{{"ok", true}, {"value", std::move(value)}};
}

}  // namespace korvel::desktop::commands
