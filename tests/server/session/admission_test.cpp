/*
 * Drives the plugin, editor and client upgrade handlers directly, without a server, and checks two
 * pure helpers they touch on: subprotocol parsing and the loopback test. Each handler test builds
 * fresh services with make_admission, shapes a request with upgrade_request and sends it through
 * admit, which flattens the reply into an Answer. Refusals come in two shapes: a wrong peer
 * address or origin gets a 403 response, while bad credentials still get an upgrade, with the
 * refusal visible in the log. The coroutines hold references to a log capture owned by the TEST
 * body, so the capture has to be created before run_async and outlive it.
 */
#include "server/session/admission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "server/security.hpp"
#include "server/session/fakes.hpp"
#include "support/address.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::session {
namespace {

using ::testing::IsEmpty;

const std::string token_a(64, 'a');
// Also 64 hex digits (32 + 32), but with upper case ones, so a parser that folded case would
// return a different string and fail the comparison.
const std::string token_b = std::string(32, '0') + std::string(32, 'F');

// Each value becomes a header line of its own and is never joined with the others, which the
// two-header case depends on. An empty list adds no header at all.
http::Headers protocol_headers(std::vector<std::string> values) {
  http::Headers headers;
  for (const std::string& value : values) headers.add("Sec-WebSocket-Protocol", value);
  return headers;
}

TEST(SubprotocolTest, ReadsTheTokenAndTheVersionFromTheFirstHeaderOnly) {
  using Creds = std::optional<SubprotocolCredentials>;
  // One element of `headers` is one whole header line, commas included; nullopt in `plugin` means
  // the line yields no credentials.
  struct Case {
    std::vector<std::string> headers;
    Creds plugin;
  };
  // Order within the line is free and unknown entries are skipped: with "other", token_a, token_b
  // and v2, the first well-formed token wins. The version is a 32-bit number that may carry one
  // plus sign or leading zeros, so "+1" and "01" both read as 1. 4294967295 is the largest that
  // fits; 4294967296 is rejected, not wrapped to 0. Tokens of 63 or 65 digits, or with a "g", do
  // not count.
  const std::vector<Case> cases = {
      {{token_a + ",korvel-plugin-v1"}, SubprotocolCredentials{token_a, 1}},
      {{"korvel-plugin-v1, " + token_a}, SubprotocolCredentials{token_a, 1}},
      {{" korvel-plugin-v1 ,\t" + token_b + " "}, SubprotocolCredentials{token_b, 1}},  // case kept
      {{"korvel-plugin-v+1," + token_a}, SubprotocolCredentials{token_a, 1}},
      {{"korvel-plugin-v01," + token_a}, SubprotocolCredentials{token_a, 1}},
      {{"korvel-plugin-v4294967295," + token_a}, SubprotocolCredentials{token_a, 4294967295u}},
      {{"other, " + token_a + ", " + token_b + ", korvel-plugin-v2"}, SubprotocolCredentials{token_a, 2}},
      {{"korvel-plugin-v4294967296," + token_a}, std::nullopt},
      {{"korvel-plugin-v," + token_a}, std::nullopt},
      {{"korvel-plugin-v-1," + token_a}, std::nullopt},
      {{"korvel-plugin-vx,korvel-plugin-v1," + token_a}, std::nullopt},  // only the first prefixed entry
      {{"korvel-plugin-v++1," + token_a}, std::nullopt},
      {{"Korvel-plugin-v1," + token_a}, std::nullopt},
      {{"korvel-plugin-v1," + std::string(63, 'a')}, std::nullopt},
      {{"korvel-plugin-v1," + std::string(65, 'a')}, std::nullopt},
      {{"korvel-plugin-v1," + std::string(63, 'a') + "g"}, std::nullopt},
      {{"korvel-plugin-v1"}, std::nullopt},
      {{token_a}, std::nullopt},
      {{"korvel-plugin-v1,\x01" + token_a}, std::nullopt},  // a control byte spoils the header
      {{"korvel-plugin-v1, " + token_a + "\x80"}, std::nullopt},
      {{"korvel-plugin-v1", token_a}, std::nullopt},  // the second header is never read
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Indexing an empty vector is undefined, so the row without headers needs its own label.
    SCOPED_TRACE(c.headers.empty() ? std::string("no header") : c.headers[0]);
    EXPECT_EQ(parse_plugin_subprotocol(protocol_headers(c.headers)), c.plugin);
  }
  // The editor parser follows the same token rule but accepts only its own version prefix, so a
  // plugin's version entry beside a valid token gives nothing.
  EXPECT_EQ(parse_editor_subprotocol(protocol_headers({token_a + ",korvel-editor-v1"})),
            (SubprotocolCredentials{token_a, 1}));
  EXPECT_EQ(parse_editor_subprotocol(protocol_headers({token_a + ",korvel-plugin-v1"})), std::nullopt);
}

TEST(LoopbackTest, OnlyTheLoopbackRangeAndTheIpv6LoopbackCount) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},         {"127.0.0.5", true},     {"127.255.255.254", true}, {"::1", true},
      {"::ffff:127.0.0.1", false}, {"192.168.1.20", false}, {"10.0.0.1", false},       {"0.0.0.0", false},
      {"128.0.0.1", false},        {"::", false},           {"fe80::1", false},        {"", false},
      {"localhost", false},
  };
  for (const auto& [address, loopback] : cases) EXPECT_EQ(support::is_loopback_address(address), loopback) << address;
}

struct Admission {
  // Kept beside the services so that a test can read back what the handlers reported through them.
  std::shared_ptr<testing::RecordingFailures> failures = std::make_shared<testing::RecordingFailures>();
  SessionServices services;
};

// A coroutine because the services need the executor the test itself runs on, which is only
// reachable through this_coro.
boost::asio::awaitable<Admission> make_admission() {
  Admission admission;
  auto executor = co_await boost::asio::this_coro::executor;
  admission.services =
      testing::make_services(executor, std::make_shared<testing::RecordingConnections>(), admission.failures);
  co_return admission;
}

http::Request upgrade_request(std::string address, std::vector<std::string> protocols) {
  http::Request request;
  request.method = "GET";
  request.target = "/ws/plugin";
  request.headers = protocol_headers(std::move(protocols));
  request.peer = http::Peer{std::move(address), 40000};
  return request;
}

// What the handler answered: a status, or the subprotocol of an upgrade ("-" for none).
struct Answer {
  bool upgraded = false;
  // Stays 0 for an upgrade, just as message_limit stays 0 for a plain response.
  unsigned status = 0;
  std::string body;
  std::string content_type;
  std::string subprotocol;
  std::size_t message_limit = 0;
};

Answer describe(const http::Reply& reply) {
  Answer answer;
  if (const auto* response = std::get_if<http::Response>(&reply)) {
    answer.status = response->status;
    answer.body = response->body;
    answer.content_type = std::string(response->headers.find("Content-Type").value_or(""));
  } else {
    // std::get throws if the reply holds neither alternative, so a new kind of reply would fail
    // loudly here.
    const auto& upgrade = std::get<http::Upgrade>(reply);
    answer.upgraded = true;
    answer.subprotocol = upgrade.subprotocol.value_or("-");
    answer.message_limit = upgrade.message_limit;
  }
  return answer;
}

// The reply is dropped on return: only the admission decision is examined, and no session is
// carried on from it.
boost::asio::awaitable<Answer> admit(http::UpgradeHandler& handler, http::Request request) {
  http::Reply reply = co_await handler.admit(std::move(request));
  co_return describe(reply);
}

// The plugin request is valid apart from its address. The editor request carries a plugin token,
// which from a loopback peer would still be upgraded, so its 403 shows that the address is judged
// before the credentials.
boost::asio::awaitable<void> off_loopback(support::log::ScopedCapture& capture) {
  Admission admission = co_await make_admission();
  state::IssuedPluginGrant grant = co_await admission.services.auth->issue_plugin_grant("clock", 1);
  auto plugin = make_plugin_upgrade_handler(admission.services);
  auto editor = make_editor_upgrade_handler(admission.services);
  const std::vector<std::string> addresses = {"192.168.1.20", "::ffff:127.0.0.1"};
  for (const std::string& address : addresses) {
    const std::vector<std::string> plugin_protocols = {grant.token + ",korvel-plugin-v1"};
    const std::vector<std::string> editor_protocols = {grant.token + ",korvel-editor-v1"};
    Answer from_plugin = co_await admit(*plugin, upgrade_request(address, plugin_protocols));
    Answer from_editor = co_await admit(*editor, upgrade_request(address, editor_protocols));
    const std::vector<Answer> answers = {from_plugin, from_editor};
    for (const Answer& answer : answers) {
      EXPECT_FALSE(answer.upgraded) << address;
      EXPECT_EQ(answer.status, 403u);
      EXPECT_EQ(answer.body, "Non-loopback peer rejected");
      EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    }
  }
  auto plugin_warnings = capture.find("Plugin rejected: non-loopback peer", "server::http");
  EXPECT_EQ(plugin_warnings.size(), 2u);
  // Google Test's ASSERT macros use a plain return, which a coroutine does not allow. The size is
  // therefore only expected, and indexing needs this guard.
  if (!plugin_warnings.empty()) {
    EXPECT_EQ(plugin_warnings[0].field("peer"), "192.168.1.20:40000");
  }
  EXPECT_EQ(capture.find("Editor rejected: non-loopback peer", "server::http").size(), 2u);
  // The token belongs to a known grant, yet a refusal by address is not reported against it.
  EXPECT_THAT(admission.failures->calls(), IsEmpty());
}

TEST(UpgradeAdmissionTest, APeerOffTheLoopbackIsRefusedWithAPlain403) {
  support::log::ScopedCapture capture;
  test_support::run_async(off_loopback(capture));
}

// Every row ends in an upgrade, even the refused ones; they differ in the subprotocol chosen, the
// warning logged and whether the runtime is told.
boost::asio::awaitable<void> plugin_outcomes(support::log::ScopedCapture& capture) {
  Admission admission = co_await make_admission();
  state::IssuedPluginGrant grant = co_await admission.services.auth->issue_plugin_grant("clock", 1);
  state::IssuedPluginGrant v2 = co_await admission.services.auth->issue_plugin_grant("weather", 2);
  auto handler = make_plugin_upgrade_handler(admission.services);

  struct Case {
    std::string name;
    std::vector<std::string> protocols;
    std::string subprotocol;  // of the upgrade; "-" for none
    std::string warning;
    std::vector<std::string> reported;  // codes told to the runtime
  };
  // The version is judged before the token: token_a with v2 logs the version warning, not the
  // credentials one. A report needs a token that matches a grant, so token_a is never reported.
  // The "weather" token is known but was issued for version 2, so presenting it with v1 is
  // reported as AUTHENTICATION_FAILED.
  const std::vector<Case> cases = {
      {"admitted", {grant.token + ", korvel-plugin-v1"}, "korvel-plugin-v1", "", {}},
      {"no credentials",
       {"korvel-plugin-v1"},
       "korvel-plugin-v1",
       "Plugin rejected: missing subprotocol credentials",
       {}},
      {"unsupported version of a known grant",
       {grant.token + ",korvel-plugin-v2"},
       "-",
       "Plugin rejected: unsupported API version",
       {"VERSION_MISMATCH"}},
      {"unsupported version of no grant",
       {token_a + ",korvel-plugin-v2"},
       "-",
       "Plugin rejected: unsupported API version",
       {}},
      {"unknown token",
       {token_a + ",korvel-plugin-v1"},
       "korvel-plugin-v1",
       "Plugin rejected: invalid or missing credentials",
       {}},
      {"grant issued for another version",
       {v2.token + ",korvel-plugin-v1"},
       "korvel-plugin-v1",
       "Plugin rejected: invalid or missing credentials",
       {"AUTHENTICATION_FAILED"}},
  };
  // The recorder accumulates across rows, so this marks how many calls earlier rows made. The
  // third row reads call 0 and moves the mark to 1, the fourth finds nothing new, and the last
  // reads call 1.
  std::size_t reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, events of earlier rows would be counted again, and the three rows that share a
    // warning with another would find too many.
    capture.sink().clear();
    Answer answer = co_await admit(*handler, upgrade_request("127.0.0.1", c.protocols));
    EXPECT_TRUE(answer.upgraded);
    EXPECT_EQ(answer.subprotocol, c.subprotocol);
    EXPECT_EQ(answer.message_limit, http::loopback_message_limit);
    if (c.warning.empty()) {
      EXPECT_EQ(capture.find("Plugin WS upgrade accepted, starting handshake", "server::http").size(), 1u);
    } else {
      EXPECT_EQ(capture.find(c.warning, "server::http").size(), 1u);
    }
    std::vector<testing::RecordingFailures::Call> calls = admission.failures->calls();
    std::vector<std::string> codes;
    for (std::size_t i = reports; i < calls.size(); ++i) codes.push_back(calls[i].code);
    reports = calls.size();
    EXPECT_EQ(codes, c.reported);
    // Searches all events of the row, not just the expected one, since a token must not leak into
    // any log line.
    for (const auto& event : capture.events()) EXPECT_EQ(event.render().find(grant.token), std::string::npos);
  }
  std::vector<testing::RecordingFailures::Call> calls = admission.failures->calls();
  EXPECT_EQ(calls.size(), 2u);
  if (calls.size() == 2) {
    EXPECT_EQ(calls[0].plugin_id, "clock");
    // The generation ties the report to the spawn this grant was issued for, not merely to the
    // plugin's id.
    EXPECT_EQ(calls[0].spawn_generation, grant.spawn_generation);
    EXPECT_EQ(calls[0].message, "Plugin presented an unsupported API version (expected 1)");
    EXPECT_EQ(calls[1].plugin_id, "weather");
    EXPECT_EQ(calls[1].message, "Plugin credentials were rejected");
  }
}

TEST(UpgradeAdmissionTest, APluginUpgradeIsAdmittedOrRefusedAndRefusalsOfAKnownGrantAreReported) {
  support::log::ScopedCapture capture;
  test_support::run_async(plugin_outcomes(capture));
}

boost::asio::awaitable<void> editor_outcomes(support::log::ScopedCapture& capture) {
  Admission admission = co_await make_admission();
  domain::Result<state::EditorGrantDto> grant = co_await admission.services.auth->issue_editor_grant("clock");
  // Issued for the same plugin id as the editor grant, so its refusal below comes from the kind of
  // grant and not from a different plugin.
  state::IssuedPluginGrant plugin = co_await admission.services.auth->issue_plugin_grant("clock", 1);
  auto handler = make_editor_upgrade_handler(admission.services);
  struct Case {
    std::string name;
    std::vector<std::string> protocols;
    std::string subprotocol;
    std::string warning;  // empty: admitted
  };
  const std::vector<Case> cases = {
      {"admitted", {"korvel-editor-v1," + grant->token}, "korvel-editor-v1", ""},
      {"no credentials", {grant->token}, "-", "Editor rejected: missing subprotocol credentials"},
      {"unsupported version", {"korvel-editor-v2," + grant->token}, "-", "Editor rejected: unsupported API version"},
      {"a plugin token",
       {"korvel-editor-v1," + plugin.token},
       "korvel-editor-v1",
       "Editor rejected: invalid credentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    Answer answer = co_await admit(*handler, upgrade_request("::1", c.protocols));
    EXPECT_TRUE(answer.upgraded);
    EXPECT_EQ(answer.subprotocol, c.subprotocol);
    if (c.warning.empty()) {
      // An admitted editor logs nothing whatsoever, unlike an admitted plugin, which logs one
      // acceptance event.
      EXPECT_THAT(capture.events(), IsEmpty());
    } else {
      EXPECT_EQ(capture.find(c.warning, "server::http").size(), 1u);
    }
  }
  // The refusal for its version left the grant as it was.
  std::optional<state::EditorIdentity> still = co_await admission.services.auth->validate_editor(grant->token, 1);
  EXPECT_TRUE(still.has_value());
  // Even the recognisable plugin token goes unreported here; editor refusals are only logged.
  EXPECT_THAT(admission.failures->calls(), IsEmpty());
}

TEST(UpgradeAdmissionTest, AnEditorUpgradeIsAdmittedOnlyWithItsGrantAndNothingIsReported) {
  support::log::ScopedCapture capture;
  test_support::run_async(editor_outcomes(capture));
}

boost::asio::awaitable<void> client_origins() {
  Admission admission = co_await make_admission();
  auto handler = make_client_upgrade_handler(admission.services);
  struct Case {
    std::optional<std::string> origin;
    std::string host;
    bool upgraded;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "192.168.1.5:7000", true},
      {"http://192.168.1.5:7000", "192.168.1.5:7000", true},
      {"HTTP://Deck.Local:7000", "deck.local:7000", false},  // the scheme is compared exactly
      {"http://Deck.Local:7000", "deck.local:7000", true},
      {"http://deck.local", "deck.local:80", true},
      {"http://deck.local:80", "deck.local", true},
      {"https://deck.local", "deck.local:443", true},  // each scheme's own default port
      {"https://deck.local:443", "deck.local", true},
      {"https://deck.local", "deck.local:80", false},
      {"http://deck.local", "deck.local:443", false},
      {"https://deck.local:80", "deck.local:80", true},
      {"http://evil.example", "192.168.1.5:7000", false},
      {"http://192.168.1.5:7001", "192.168.1.5:7000", false},
      {"null", "192.168.1.5:7000", false},
      {"http://192.168.1.5:7000/path", "192.168.1.5:7000", false},
  };
  for (const Case& c : cases) {
    http::Request request = upgrade_request("192.168.1.9", std::vector<std::string>{});
    request.target = "/ws/client";
    request.headers.add("Host", c.host);
    // The header is left out entirely for nullopt, which is the admitted case; an origin that is
    // present has to match.
    if (c.origin) request.headers.add("Origin", *c.origin);
    Answer answer = co_await admit(*handler, std::move(request));
    EXPECT_EQ(answer.upgraded, c.upgraded) << c.origin.value_or("no origin") << " from " << c.host;
    if (answer.upgraded) {
      EXPECT_EQ(answer.subprotocol, "-");
      EXPECT_EQ(answer.message_limit, http::client_message_limit);
    } else {
      EXPECT_EQ(answer.status, 403u);
    }
  }
}

TEST(UpgradeAdmissionTest, AClientUpgradeFromAPageOfAnotherSiteIsRefused) { test_support::run_async(client_origins()); }

}  // namespace
}  // namespace korvel::server::session
