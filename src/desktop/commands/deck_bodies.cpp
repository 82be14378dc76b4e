// The deck editing commands' bodies. Each is registered by one line, e.g.
//   bodies.task("get_boards", get_boards);
// with `boost::asio::awaitable<Answer> get_boards(std::shared_ptr<const Call> call)` a named
// coroutine function that reads its arguments with call->arg<T>(index) (table order) and answers
// respond(result) (envelope.hpp). A row left without a body answers "command `x` is not built yet".

#include "desktop/commands/dispatch.hpp"

namespace korvel::desktop::commands {

void add_deck_bodies(Bodies& /*bodies*/) {}

}  // namespace korvel::desktop::commands
