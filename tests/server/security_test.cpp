/*
 * Checks the security helpers without a server: the log events for violations, the text form of
 * connection ids, and the decision whether a Host value names this machine. The tests are tables
 * of inputs and exact results. Log events are read back through a capture that has to exist before
 * the event is raised.
 */
#include "server/security.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log/capture.hpp"

namespace korvel::server::security {
namespace {

using state::ConnectionId;
using state::Role;
using support::log::Event;
using support::log::Level;

// A fixed id, so the expected fields can be written down. It is in lower case, the form that parse
// accepts.
const ConnectionId connection = *ConnectionId::parse("0f8c2a4e-5b6d-4c7e-8f90-a1b2c3d4e5f6");

// Turns the fields into plain pairs that gtest can compare and print. A vector keeps order and
// repeated keys, which a map would lose, and the order is part of what is tested.
std::vector<std::pair<std::string, std::string>> fields_of(const Event& event) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : event.fields) out.emplace_back(field.key, field.value);
  return out;
}

TEST(SecurityLog, EachEventHasItsMessageTargetAndFieldsInOrder) {
  struct Case {
    // Stored as a function and called later, because the event must not be raised before the
    // capture is open.
    std::function<void()> raise;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const std::string id = connection.to_string();
  // The connection id is written in three ways: the bare id for violations on a connection, "None"
  // for a host request without one, and "Some(...)" around the id for a host request with one.
  const std::vector<Case> cases = {
      {[] { log_policy_violation("clock", Role::Editor, connection, "/ws/editor", "MALFORMED_EDITOR_MESSAGE"); },
       "security",
       "WebSocket policy violation",
       {{"violation_code", "MALFORMED_EDITOR_MESSAGE"},
        {"plugin_id", "clock"},
        {"role", "Editor"},
        {"connection_id", id},
        {"endpoint", "/ws/editor"}}},
      {[] { log_contract_violation("clock", Role::Plugin, connection, "setVariable", "UNDECLARED_VARIABLE_SOURCE"); },
       "contract",
       "Plugin manifest contract violation",
       {{"violation_code", "UNDECLARED_VARIABLE_SOURCE"},
        {"plugin_id", "clock"},
        {"role", "Plugin"},
        {"connection_id", id},
        {"endpoint", "setVariable"}}},
      {[] { log_host_request_rejected("clock", std::nullopt, "resolveSource", "UNDECLARED_QUERY_SOURCE"); },
       "contract",
       "Host request rejected by the Plugin manifest",
       {{"violation_code", "UNDECLARED_QUERY_SOURCE"},
        {"plugin_id", "clock"},
        {"role", "host"},
        {"connection_id", "None"},
        {"endpoint", "resolveSource"}}},
      {[] { log_host_request_rejected("clock", connection, "trigger", "UNDECLARED_ACTION"); },
       "contract",
       "Host request rejected by the Plugin manifest",
       {{"violation_code", "UNDECLARED_ACTION"},
        {"plugin_id", "clock"},
        {"role", "host"},
        {"connection_id", "Some(" + id + ")"},
        {"endpoint", "trigger"}}},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so the count of one and the index 0 refer to this row's event.
    support::log::ScopedCapture capture;
    c.raise();
    const std::vector<Event> events = capture.events();
    ASSERT_EQ(events.size(), 1u) << c.message;
    EXPECT_EQ(events[0].level, Level::warn);
    EXPECT_EQ(events[0].target, c.target);
    EXPECT_EQ(events[0].message, c.message);
    EXPECT_EQ(fields_of(events[0]), c.fields);
  }
}

// Two generated ids must differ, and the text of an id must parse back to the same id.
TEST(ConnectionId, IsAFreshCanonicalUuidAndParsesOnlyThatForm) {
  const ConnectionId a = ConnectionId::generate();
  const ConnectionId b = ConnectionId::generate();
  EXPECT_NE(a, b);
  EXPECT_EQ(ConnectionId::parse(a.to_string()), a);
  // The same digits as the constant above, but in upper case, so the letter case alone is what
  // gets it refused.
  EXPECT_FALSE(ConnectionId::parse("0F8C2A4E-5B6D-4C7E-8F90-A1B2C3D4E5F6"));
  EXPECT_FALSE(ConnectionId::parse("not-a-uuid"));
}

TEST(HostCheck, AnswersOnlyTheNamesOfThisMachine) {
  struct Case {
    std::string host;
    bool answered;
  };
  // Addresses are answered whatever their value, since a rebound page arrives under a name. Names
  // must match whole, ignoring case and surrounding blanks: "deck-pc.local" passes, while
  // "deck-pc.lan" and "evil-deck-pc" do not. Brackets are for IPv6 addresses, so a name inside
  // them is refused.
  const std::vector<Case> cases = {
      {"192.168.1.5:7000", true},
      {"10.0.0.1", true},
      {"[::1]:7000", true},
      {"[fe80::1]", true},
      {"localhost:7000", true},
      {"LocalHost", true},
      {"deck-pc:7000", true},
      {"Deck-PC", true},
      {"deck-pc.local:7000", true},
      {"DECK-PC.LOCAL", true},
      {" deck-pc ", true},
      // A rebound name, or names that only start or end like this machine's.
      {"evil.example:7000", false},
      {"deck-pc.evil.example", false},
      {"deck-pc.localhost.evil", false},
      {"localhost.evil.example", false},
      {"evil-deck-pc", false},
      {"deck-pc.lan", false},
      // Malformed: no name, a port that is not a number, an IPv6 address without brackets.
      {"", false},
      {":7000", false},
      {"deck-pc:http", false},
      {"deck-pc:70:00", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[evil.example]", false},
      {"1.2.3", false},
  };
  for (const Case& c : cases) {
    // The machine's name is passed in, so the results do not depend on where the test runs. The
    // quotes in the message make an empty or padded host visible.
    EXPECT_EQ(host_names_this_machine(c.host, "deck-pc"), c.answered) << "'" << c.host << "'";
  }
  // Without a host name, only addresses and "localhost" are answered.
  EXPECT_TRUE(host_names_this_machine("localhost", ""));
  // An empty machine name with ".local" added would give exactly this text, so the empty name must
  // not be used for matching.
  EXPECT_FALSE(host_names_this_machine(".local", ""));
}

}  // namespace
}  // namespace korvel::server::security
