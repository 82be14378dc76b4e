#include "desktop/frontend/commands/shell_invoke.hpp"

#include "desktop/frontend/commands/dispatch.hpp"
#include "shell/bridge/bridge.hpp"
#include "support/async/oneshot.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/parse.hpp"

namespace korvel::desktop::frontend::commands {

namespace {

// Deeper than any answer the commands write (they hold no more than the calls that stored them).
constexpr std::size_t max_answer_depth = 4096;

std::string refused(std::string text) {
  return shell::bridge::envelope_text(shell::Json{{"ok", false}, {"error", std::move(text)}});
}

// The answer is written by the command bodies; one that is no JSON text (or not UTF-8) would break
// the page's reading of every envelope, so it is refused instead.
bool is_json_text(const std::string& answer) {
  support::json::ParseOptions reading;
  reading.max_depth = max_answer_depth;
  reading.max_size = answer.size();
  return support::json::parse(answer, reading).has_value();
}

}  // namespace

boost::asio::awaitable<std::string> invoke_command(shell::Shell* shell, boost::asio::any_io_executor executor,
                                                    boost::asio::any_io_executor blocking, std::string name,
                                                    shell::Json arguments) {
  // The shell and its state live for the whole process.
  std::shared_ptr<const shell::ManagedState> state(std::shared_ptr<void>(), &shell->state());
  auto [sender, receiver] = support::async::make_oneshot<Answer>();
  auto shared_sender = std::make_shared<support::async::OneShotSender<Answer>>(std::move(sender));
  json::Value payload = json::from_nlohmann(arguments);
  const bool handled = invoke_dispatch(DispatchContext{state, executor, nullptr, std::move(blocking)}, name, std::move(payload),
                                       [shared_sender](Answer answer) { shared_sender->send(std::move(answer)); });
  if (!handled) co_return refused(not_found_text(name));
  std::optional<Answer> answer = co_await receiver.receive();
  if (!answer) co_return refused("the command ended without an answer");
  if (!answer->has_value()) co_return refused(std::move(answer->error()));
  if (!is_json_text(**answer)) co_return refused("the command's answer is not JSON");
  constexpr std::string_view head = R"({"ok":true,"value":)";
  std::string envelope;
  envelope.reserve(head.size() + (*answer)->size() + 1);
  envelope.append(head).append(**answer).push_back('}');
  co_return envelope;
}

}  // namespace korvel::desktop::frontend::commands
