/*
 * Starts a real control channel on a loopback port and checks its HTTP answers as exact status
 * codes and body texts. The channel runs over fake plugin and link services that the tests keep
 * shared pointers to, so a test can change what a service answers while the channel is running and
 * later count the calls that got through. Requests go through the test HTTP client, or as raw
 * bytes where the head itself is the point. Together the tests pin the order in which a request is
 * refused: host and origin, routing, body and protocol version, each before a service is reached.
 */
#include "server/control/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/control/channel.hpp"
#include "server/support/fakes.hpp"
#include "server/support/http_client.hpp"
#include "server/support/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server::control {
namespace {

using domain::DevelopmentLinkState;
using domain::DevelopmentLinkView;
using domain::DomainError;
using domain::PackageType;
using testkit::ClientRequest;
using testkit::ClientResponse;

// The header list of an accepted request. Cases pass {} instead to leave the version out.
const testkit::HeaderList v1 = {{"x-korvel-control-version", "1"}};

// Each test gets its own channel, services and temp folder. Members are destroyed in reverse
// order, so the channel goes before the runtime it runs on, and the temp folder holding its file
// goes last; keep that order when adding members.
class ControlRouterTest : public ::testing::Test {
 protected:
  ControlRouterTest() {
    // One link of each kind: a working plugin with a built path, and a broken icon set with none,
    // so both the filled and the null forms of the fields appear in the answers.
    links->links = std::vector<DevelopmentLinkView>{
        {PackageType::Plugin, "clock", "/src/clock", "/src/clock/dist", DevelopmentLinkState::Active, true, true,
         std::nullopt},
        {PackageType::Iconset, "glyphs", "/src/glyphs", std::nullopt, DevelopmentLinkState::Broken, false, false,
         "no icons folder"},
    };
    auto started = runtime.run(ControlChannel::start(
        runtime.executor(), ControlChannelInputs{plugins, links, dir / "korvel-control.json", "0.9.0",
                                                 std::chrono::milliseconds(500), runtime.blocking()}));
    channel = std::move(started.value());
  }
  // Shutdown has to run to its end here, while the runtime and the fake services still exist.
  ~ControlRouterTest() override { runtime.run(channel->shutdown()); }

  // Sends a request without a body. Tests that need a body, a Content-Type or a chosen Host build
  // their ClientRequest themselves.
  ClientResponse call(std::string method, std::string target, testkit::HeaderList headers = v1) {
    ClientRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    return testkit::send(channel->port(), request);
  }

  korvel::test::TempDir dir;
  std::shared_ptr<testkit::FakePluginService> plugins = std::make_shared<testkit::FakePluginService>();
  std::shared_ptr<testkit::FakeDevelopmentLinkService> links =
      std::make_shared<testkit::FakeDevelopmentLinkService>();
  testkit::Runtime runtime;
  std::shared_ptr<ControlChannel> channel;
};

// Bodies are compared as text, so the key order and the absence of spaces in these strings are
// part of what is checked.
const std::string clock_link =
    R"({"type":"plugin","packageId":"clock","sourcePath":"/src/clock","builtPath":"/src/clock/dist",)"
    R"("state":"active","shadowing":true,"installed":true,"error":null})";
// The view has no built path, yet the answer carries one: for this icon set it is the source path.
const std::string glyphs_link =
    R"({"type":"iconset","packageId":"glyphs","sourcePath":"/src/glyphs","builtPath":"/src/glyphs",)"
    R"("state":"broken","shadowing":false,"installed":false,"error":"no icons folder"})";
// Also the expected answer for the version 99999999999, which is treated as if no version had been
// sent, whereas 2 is reported as an unsupported number.
const std::string missing_version =
    R"({"error":{"code":"UNSUPPORTED_PROTOCOL_VERSION","message":"missing control protocol version header 'x-korvel-control-version'; expected 1"}})";

TEST_F(ControlRouterTest, AnswersEveryEndpointWithItsRecordOrItsError) {
  struct Case {
    std::string method;
    std::string target;
    testkit::HeaderList headers;
    unsigned status;
    std::string body;
  };
  // Ids match by exact case, so "Clock" and "CLOCK" are not found, and they are percent-decoded
  // first: "my%20clock" is looked up as "my clock". Start, stop and restart all expect "running"
  // because the fake gives the same record whatever the action. Six cases reach the plugin
  // service: start, stop, restart and the three status lookups, two of which end in 404.
  const std::vector<Case> cases = {
      {"GET", "/control/development-links", v1, 200, "[" + clock_link + "," + glyphs_link + "]"},
      {"GET", "/control/development-links/clock", v1, 200, clock_link},
      {"GET", "/control/development-links/Clock", v1, 404,
       R"({"error":{"code":"DEVELOPMENT_LINK_NOT_FOUND","message":"Development Link not found: Clock"}})"},
      {"DELETE", "/control/development-links/glyphs", v1, 200,
       R"({"type":"iconset","packageId":"glyphs","sourcePath":"/src/glyphs","builtPath":"/src/glyphs",)"
       R"("state":"inactive","shadowing":false,"installed":false,"error":"no icons folder"})"},
      {"DELETE", "/control/development-links/nope", v1, 404,
       R"({"error":{"code":"DEVELOPMENT_LINK_NOT_FOUND","message":"Development Link not found: nope"}})"},
      {"POST", "/control/plugins/clock/start", v1, 200, R"({"pluginId":"clock","status":"running","error":null})"},
      {"POST", "/control/plugins/clock/stop", v1, 200, R"({"pluginId":"clock","status":"running","error":null})"},
      {"POST", "/control/plugins/clock/restart", v1, 200, R"({"pluginId":"clock","status":"running","error":null})"},
      {"GET", "/control/plugins/clock/status", v1, 200, R"({"pluginId":"clock","status":"running","error":null})"},
      {"GET", "/control/plugins/CLOCK/status", v1, 404,
       R"({"error":{"code":"PLUGIN_NOT_FOUND","message":"Plugin not found: CLOCK"}})"},
      {"GET", "/control/plugins/my%20clock/status", v1, 404,
       R"({"error":{"code":"PLUGIN_NOT_FOUND","message":"Plugin not found: my clock"}})"},
      // The version check comes first in every endpoint.
      {"GET", "/control/development-links", {}, 400, missing_version},
      {"POST", "/control/plugins/clock/start", {{"X-KORVEL-CONTROL-VERSION", "2"}}, 400,
       R"({"error":{"code":"UNSUPPORTED_PROTOCOL_VERSION","message":"unsupported control protocol version 2; supported: 1"}})"},
      {"POST", "/control/plugins/clock/start", {{"x-korvel-control-version", "99999999999"}}, 400, missing_version},
      // The framework's answers come before the version check.
      {"GET", "/control/plugins/%FF/status", {}, 400, "Invalid URL: Invalid UTF-8 in `id`"},
      {"GET", "/control/unknown", {}, 404, ""},
      {"GET", "/control/plugins/clock/wake", v1, 404, ""},
      {"GET", "/control/plugins//status", v1, 404, ""},
      {"GET", "/elsewhere", v1, 404, ""},
      {"GET", "/control/plugins/clock/start", {}, 405, ""},
      {"POST", "/control/plugins/clock/status", {}, 405, ""},
      {"PUT", "/control/development-links/clock", {}, 405, ""},
  };
  for (const Case& c : cases) {
    const ClientResponse r = call(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    // JSON bodies here begin with a brace or a bracket; the one plain-text answer begins with "I"
    // and, like the empty bodies, has no JSON content type to check.
    if (!c.body.empty() && c.body.front() != 'I') {
      EXPECT_EQ(r.header("Content-Type"), "application/json") << c.target;
    }
  }
  // Refused requests touched no process: only the accepted ones reached the plugin service.
  EXPECT_EQ(plugins->calls_seen().size(), 6u);
}

// Unlike the endpoints without a body, this one looks at the version only after the body has been
// read into its type. The early cases therefore send no version and still expect the content type,
// syntax or field error.
TEST_F(ControlRouterTest, CreatesALinkFromABodyReadInItsFixedOrderOfChecks) {
  const std::string json = "application/json";
  // Leaves out "type", which the answers show is then taken as "plugin".
  const std::string plugin_body = R"({"packageId":"clock","sourcePath":"/src/clock","builtPath":"/src/clock/dist"})";
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    testkit::HeaderList headers;
    unsigned status;
    std::string answer;  // the whole body, or its beginning when it ends with "..."
  };
  // Each case passes the checks before the one it fails: content type (415), JSON syntax (400),
  // field values such as the miscased "Plugin" (422), version (400), then the rule that a plugin
  // needs a built path (422). The two accepted cases show that a "+json" media type with
  // parameters is allowed and that an unknown field is ignored.
  const std::vector<Case> cases = {
      {std::nullopt, plugin_body, {}, 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", plugin_body, v1, 415, "Expected request with `Content-Type: application/json`"},
      {json, "{", {}, 400, "Failed to parse the request body as JSON: ..."},
      {json, R"({"packageId":"clock","sourcePath":"/s","type":"Plugin"})", {}, 422,
       "Failed to deserialize the JSON body into the target type: ..."},
      {json, plugin_body, {}, 400, missing_version},
      {json, R"({"packageId":"clock","sourcePath":"/src/clock"})", v1, 422,
       R"({"error":{"code":"INVALID_DEVELOPMENT_LINK","message":"a plugin link needs a builtPath"}})"},
      {"application/vnd.tool+json; charset=utf-8", plugin_body, v1, 200,
       R"({"type":"plugin","packageId":"clock","sourcePath":"/src/clock","builtPath":"/src/clock/dist",)"
       R"("state":"active","shadowing":false,"installed":false,"error":null})"},
      {json, R"({"packageId":"glyphs","sourcePath":"/src/glyphs","builtPath":"/elsewhere","type":"iconset","extra":[1]})",
       v1, 200,
       R"({"type":"iconset","packageId":"glyphs","sourcePath":"/src/glyphs","builtPath":"/src/glyphs",)"
       R"("state":"active","shadowing":false,"installed":false,"error":null})"},
  };
  for (const Case& c : cases) {
    ClientRequest request;
    request.method = "POST";
    request.target = "/control/development-links";
    request.headers = c.headers;
    if (c.content_type) request.headers.emplace_back("Content-Type", *c.content_type);
    request.body = c.body;
    const ClientResponse r = testkit::send(channel->port(), request);
    EXPECT_EQ(r.status, c.status) << c.body;
    // Cuts the three dots off and compares the beginning only, which leaves the JSON parser's own
    // wording unpinned.
    if (c.answer.ends_with("...")) {
      EXPECT_TRUE(r.body.starts_with(c.answer.substr(0, c.answer.size() - 3))) << r.body;
    } else {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
  // Only the last two reached the service; the iconset's built folder was dropped.
  ASSERT_EQ(links->created.size(), 2u);
  EXPECT_EQ(links->created[0], (domain::DevelopmentLinkRequest{PackageType::Plugin, "clock", "/src/clock", "/src/clock/dist"}));
  EXPECT_EQ(links->created[1], (domain::DevelopmentLinkRequest{PackageType::Iconset, "glyphs", "/src/glyphs", ""}));

  // The service's refusal keeps its reason as the message.
  links->create_answer = std::unexpected(
      DomainError::invalid_development_link("'clock' is already linked with type 'iconset'; unlink it first"));
  ClientRequest again;
  again.method = "POST";
  again.target = "/control/development-links";
  again.headers = {{"x-korvel-control-version", "1"}, {"Content-Type", json}};
  again.body = plugin_body;
  ClientResponse refused = testkit::send(channel->port(), again);
  EXPECT_EQ(refused.status, 422u);
  EXPECT_EQ(refused.body,
            R"({"error":{"code":"INVALID_DEVELOPMENT_LINK","message":"'clock' is already linked with type 'iconset'; unlink it first"}})");
}

TEST_F(ControlRouterTest, RefusesABodyOverTwoMebibytesBeforeReadingIt) {
  const std::string port = std::to_string(channel->port());
  // Two mebibytes are 2 * 1024 * 1024 = 2097152 bytes, and the declared length is one more. No
  // body bytes follow the head, so the answer can only come from the Content-Length. The version
  // header is missing too, which shows that the size limit is applied first.
  const std::string answer = testkit::send_raw(
      channel->port(), "POST /control/development-links HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
  // Including the blank line that ends the head proves that the text is the whole body.
  EXPECT_TRUE(answer.ends_with("\r\n\r\nFailed to buffer the request body: length limit exceeded")) << answer;
  EXPECT_TRUE(links->created.empty());
}

TEST_F(ControlRouterTest, MapsServiceErrorsToTheirCodes) {
  // Replaces the fake's answer for whichever plugin call comes next; the running channel shares
  // the same object.
  plugins->answer = [](const std::string&) -> domain::Result<domain::PluginStatusRecord> {
    return std::unexpected(DomainError::infrastructure("Timed out waiting for Plugin process 'clock' to terminate"));
  };
  ClientResponse stop = call("POST", "/control/plugins/clock/stop");
  EXPECT_EQ(stop.status, 500u);
  EXPECT_EQ(stop.body,
            R"({"error":{"code":"RUNTIME_FAILURE","message":"Infrastructure error: Timed out waiting for Plugin process 'clock' to terminate"}})");

  links->links = std::unexpected(DomainError::infrastructure("store unreadable"));
  ClientResponse list = call("GET", "/control/development-links");
  EXPECT_EQ(list.status, 500u);
  EXPECT_EQ(list.body, R"({"error":{"code":"RUNTIME_FAILURE","message":"Infrastructure error: store unreadable"}})");

  // A plugin that is itself in error is a successful lookup: its code and message are nested in
  // the status record and do not become a RUNTIME_FAILURE.
  plugins->answer = [](const std::string&) -> domain::Result<domain::PluginStatusRecord> {
    return domain::PluginStatusRecord{domain::PluginStatus::Error, "HANDSHAKE_TIMEOUT", "no handshake"};
  };
  EXPECT_EQ(call("GET", "/control/plugins/clock/status").body,
            R"({"pluginId":"clock","status":"error","error":{"code":"HANDSHAKE_TIMEOUT","message":"no handshake"}})");
}

// The Host must be a loopback name, in any letter case, together with the channel's own port; a
// missing or different port is refused. An Origin header is refused whatever it holds, even the
// channel's own address or "null".
TEST_F(ControlRouterTest, AnswersOnlyLoopbackHostsAndNeverABrowser) {
  // The port is known only once the channel has started, so the cases are built from it at run
  // time.
  const std::string port = std::to_string(channel->port());
  struct Case {
    std::optional<std::string> host;
    testkit::HeaderList extra;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, {}, 200},
      {"localhost:" + port, {}, 200},
      {"LocalHost:" + port, {}, 200},
      {"evil.example:" + port, {}, 403},
      {"127.0.0.1", {}, 403},
      {"localhost:1", {}, 403},
      {"127.0.0.1:" + port, {{"Origin", "http://127.0.0.1:" + port}}, 403},
      {"127.0.0.1:" + port, {{"Origin", "null"}}, 403},
  };
  for (const Case& c : cases) {
    ClientRequest request;
    request.target = "/control/plugins/clock/status";
    request.headers = v1;
    for (const auto& h : c.extra) request.headers.push_back(h);
    request.host = c.host;
    EXPECT_EQ(testkit::send(channel->port(), request).status, c.status) << c.host.value_or("-");
  }
  // Three calls for the three cases answered with 200: the five refusals never reached the plugin
  // service.
  EXPECT_EQ(plugins->calls_seen().size(), 3u);
}

}  // namespace
}  // namespace korvel::server::control
