#include "server/session/server_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "server/session/live_deck.hpp"

namespace korvel::server::session {
namespace {

using testing::LiveDeck;

TEST(ServerStateTest, AMissingPartStopsTheProgramWhenTheStateIsBuiltNamingThePart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LiveDeck deck;
  const ServerState& whole = *deck.state;
  struct Case {
    std::string part;
    std::function<void(ServerState&)> drop;
  };
  const std::vector<Case> cases = {
      {"executor", [](ServerState& s) { s.executor = nullptr; }},
      {"registry", [](ServerState& s) { s.registry = nullptr; }},
      {"auth", [](ServerState& s) { s.auth = nullptr; }},
      {"broker", [](ServerState& s) { s.broker = nullptr; }},
      {"approvals", [](ServerState& s) { s.approvals = nullptr; }},
      {"plugins", [](ServerState& s) { s.plugins = nullptr; }},
      {"plugin_messages", [](ServerState& s) { s.plugin_messages = nullptr; }},
      {"variables", [](ServerState& s) { s.variables = nullptr; }},
      {"clients.executor", [](ServerState& s) { s.clients.executor = nullptr; }},
      {"clients.registry", [](ServerState& s) { s.clients.registry = nullptr; }},
      {"clients.client_state", [](ServerState& s) { s.clients.client_state = nullptr; }},
      // Without a policy every device on the network would be admitted.
      {"clients.policy", [](ServerState& s) { s.clients.policy = nullptr; }},
      {"clients.timer", [](ServerState& s) { s.clients.timer = nullptr; }},
      {"clients.snapshot.reads", [](ServerState& s) { s.clients.snapshot.reads = nullptr; }},
      {"clients.snapshot.profiles", [](ServerState& s) { s.clients.snapshot.profiles = nullptr; }},
  };
  for (const Case& c : cases) {
    ServerState broken = whole;
    c.drop(broken);
    // The statement runs only in the child, which ran the test up to here again with a deck folder of
    // its own and would die without removing it.
    EXPECT_DEATH(
        {
          std::error_code ignored;
          std::filesystem::remove_all(deck.dir.path(), ignored);
          make_server_state(std::move(broken));
        },
        "Server state part missing.*part=" + c.part)
        << c.part;
  }
  // The usage counters may be left out: then nothing is counted.
  ServerState uncounted = whole;
  uncounted.clients.usage = nullptr;
  EXPECT_NE(make_server_state(std::move(uncounted)), nullptr);
}

}  // namespace
}  // namespace korvel::server::session
