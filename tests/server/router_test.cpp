/*
 * Checks the main HTTP router from the outside, with requests sent over a real port. The fixture
 * writes a small tree of files into a temporary folder, hands its paths and a set of fakes to the
 * router, and starts serving; a test then compares status, body and headers with fixed
 * expectations. The fakes stay reachable from the fixture, so a test can set them up before a
 * request and read afterwards what reached them. Log captures have to be opened before the request
 * whose events they are to hold.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "server/support/fakes.hpp"
#include "server/support/http_client.hpp"
#include "server/support/serving.hpp"
#include "server/security.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server {
namespace {

namespace fs = std::filesystem;
using testkit::ClientRequest;
using testkit::ClientResponse;

// Parent folders are made on the way, so the fixture can name deep paths directly. The stream is a
// temporary and closes at the end of its statement, so the text is on disk before a request can
// ask for it.
void write_routed_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The policy is compared as one string, so a change of order or spacing in the header fails the
// tests too.
constexpr std::string_view csp = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// The four headers the areas set, as one comparable record ("-" for absent).
struct AreaHeaders {
  // The defaults stand for absence, so a header that should not be sent is checked as strictly as
  // one that should.
  std::string cache = "-";
  std::string origin = "-";
  std::string csp = "-";
  std::string nosniff = "-";
  // Compares the four fields together, which lets one EXPECT_EQ cover the whole record.
  friend bool operator==(const AreaHeaders&, const AreaHeaders&) = default;
  // gtest prints both records through this when they differ; it is a friend so that argument
  // lookup finds it.
  friend std::ostream& operator<<(std::ostream& out, const AreaHeaders& h) {
    return out << "{cache=" << h.cache << " origin=" << h.origin << " csp=" << h.csp << " nosniff=" << h.nosniff << "}";
  }
};

// Reads the same four headers from a real answer and fills the gaps with "-", the marker that
// AreaHeaders starts with, so that both sides of a comparison are built alike.
AreaHeaders headers_of(const ClientResponse& r) {
  return AreaHeaders{r.header("Cache-Control").value_or("-"), r.header("Access-Control-Allow-Origin").value_or("-"),
                     r.header("Content-Security-Policy").value_or("-"),
                     r.header("X-Content-Type-Options").value_or("-")};
}

// Expected where no area claims the path, such as "/other", and from the refused WebSocket
// upgrades.
const AreaHeaders no_headers{};
const AreaHeaders client_area{"no-store", "-", "-", "-"};
const AreaHeaders plugin_area{"no-store", "null", "-", "-"};
// The one area here without a Cache-Control header; the record demands its absence.
const AreaHeaders files_area{"-", "*", std::string(csp), "nosniff"};
const AreaHeaders icon_area{"no-store", "*", std::string(csp), "nosniff"};

// The members are destroyed in reverse order: serving goes first, while the runtime, the fakes and
// the folder it was built on still exist. A new member that the server uses belongs above serving.
class MainRouterTest : public ::testing::Test {
 protected:
  // Lays out the files before the server starts. Several files exist just to be refused: without
  // them a 404 would prove nothing but a missing file.
  MainRouterTest() {
    const fs::path res = dir / "resources";
    const fs::path data = dir / "data";
    write_routed_file(res / "client" / "index.html", "client index");
    write_routed_file(res / "client" / "app.js", "console.log(1)");
    write_routed_file(res / "client" / "sub" / "index.html", "sub index");
    // Lies outside the folders given to the router, so an answer containing "secret" would show
    // that a path had left its root.
    write_routed_file(dir / "secret.txt", "secret");
    // The clock plugin has a ui.html in three places, each with its own text, so the body of an
    // answer tells which place it came from.
    write_routed_file(dir / "dev-clock" / "ui.html", "dev clock");
    write_routed_file(data / "plugins" / "clock" / "ui.html", "installed clock");
    // Missing from the development folder, which makes the lookup go on to the installed plugin.
    write_routed_file(data / "plugins" / "clock" / "only-installed.js", "installed only");
    // This file and .env really exist in the installed plugin, so their expected 404 is a refusal
    // and not a miss.
    write_routed_file(data / "plugins" / "clock" / "logs" / "clock.log", "log lines");
    write_routed_file(data / "plugins" / "clock" / ".env", "TOKEN=1");
    write_routed_file(res / "plugins" / "clock" / "ui.html", "builtin clock");
    write_routed_file(res / "plugins" / "weather" / "main.js", "builtin weather");
    fs::create_directories(data / "development-plugins");
    // The development folder of a plugin may be a link to somewhere else: this one leads out of
    // data and is still served. The links made below for files and icons lead outside as well, but
    // must be refused.
    fs::create_symlink(dir / "dev-clock", data / "development-plugins" / "clock");
    write_routed_file(data / "files" / "photo.png", "PNG");
    fs::create_symlink(dir / "secret.txt", data / "files" / "leak.txt");
    write_routed_file(dir / "iconsets" / "glyphs" / "icons" / "star.svg", "<svg/>");
    fs::create_symlink(dir / "secret.txt", dir / "iconsets" / "glyphs" / "icons" / "escape.svg");

    icons->icons[{"glyphs", "star.svg"}] = dir / "iconsets" / "glyphs" / "icons" / "star.svg";
    // The link is registered under its own name, so the 404 expected for it comes from where it
    // leads and not from an unknown icon.
    icons->icons[{"glyphs", "escape.svg"}] = dir / "iconsets" / "glyphs" / "icons" / "escape.svg";
    // Keyed by the decoded names: the request for "/icons/my%20set/icons/a%20b.svg" has to arrive
    // here as "my set" and "a b.svg".
    icons->icons[{"my set", "a b.svg"}] = dir / "iconsets" / "glyphs" / "icons" / "star.svg";

    ServerConfig config{res / "client", data, res / "plugins", data / "development-plugins", icons};
    UpgradeRoutes routes{client_ws, plugin_ws, editor_ws};
    // Serving starts last, once the files, icons and handlers it depends on are in place.
    serving.emplace(runtime, build_http_router(routes, config, runtime.blocking()));
  }

  std::uint16_t port() const { return serving->port(); }

  korvel::test::TempDir dir;
  // Shared with the router, so that a test can still set a failure or read the recorded calls
  // while the server runs.
  std::shared_ptr<testkit::FakeIconResolver> icons = std::make_shared<testkit::FakeIconResolver>();
  std::shared_ptr<testkit::FakeUpgradeHandler> client_ws = std::make_shared<testkit::FakeUpgradeHandler>();
  std::shared_ptr<testkit::FakeUpgradeHandler> plugin_ws = std::make_shared<testkit::FakeUpgradeHandler>();
  std::shared_ptr<testkit::FakeUpgradeHandler> editor_ws = std::make_shared<testkit::FakeUpgradeHandler>();
  testkit::Runtime runtime;
  // Optional because the router cannot be built until the constructor body has written the files
  // and filled the config.
  std::optional<testkit::Serving> serving;
};

// One table covers the four file areas and the paths outside them. Refusals inside an area are
// expected to carry the same headers as its successes.
TEST_F(MainRouterTest, AnswersEachAreaWithItsFilesAndHeaders) {
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
    std::string content_type;  // "-" for none
    AreaHeaders headers;
  };
  // The climbing paths are measured to reach a real file. From data/files, two steps up lead to
  // the folder holding secret.txt, so "%2e%2e/%2e%2e/secret.txt" would find it if decoded and
  // followed; from iconsets/glyphs/icons it takes three steps. "/clientele" shares its first
  // letters with "/client" but belongs to no area. "%FF" cannot be decoded as UTF-8, which gives a
  // 400 with a text instead of the empty 404.
  const std::vector<Case> cases = {
      {"GET", "/client/app.js", 200, "console.log(1)", "text/javascript", client_area},
      {"GET", "/client/", 200, "client index", "text/html", client_area},
      {"GET", "/client/sub/", 200, "sub index", "text/html", client_area},
      {"GET", "/client/app.js?v=3", 200, "console.log(1)", "text/javascript", client_area},
      {"GET", "/client/nothing.js", 404, "", "-", client_area},  // no fallback to index.html
      {"POST", "/client/app.js", 405, "", "-", client_area},
      {"GET", "/clientele", 404, "", "-", no_headers},
      // The plugin chain: development mount, then installed, then built-in.
      {"GET", "/plugin/clock/ui.html", 200, "dev clock", "text/html", plugin_area},
      {"GET", "/plugin/clock/only-installed.js", 200, "installed only", "text/javascript", plugin_area},
      {"GET", "/plugin/weather/main.js", 200, "builtin weather", "text/javascript", plugin_area},
      {"GET", "/plugin/clock/none.js", 404, "", "-", plugin_area},
      {"POST", "/plugin/weather/main.js", 405, "", "-", plugin_area},
      {"GET", "/plugin/clock/.env", 404, "", "-", plugin_area},
      {"GET", "/plugin/clock/%2eenv", 404, "", "-", plugin_area},
      {"GET", "/plugin/clock/logs/clock.log", 404, "", "-", plugin_area},
      {"GET", "/plugin/clock/../clock/ui.html", 404, "", "-", plugin_area},
      {"GET", "/files/photo.png", 200, "PNG", "image/png", files_area},
      {"GET", "/files/missing.png", 404, "", "-", files_area},
      {"GET", "/files/leak.txt", 404, "", "-", files_area},
      {"GET", "/files/../../secret.txt", 404, "", "-", files_area},
      {"GET", "/files/%2e%2e/%2e%2e/secret.txt", 404, "", "-", files_area},
      {"GET", "/files/..%2F..%2Fsecret.txt", 404, "", "-", files_area},
      {"DELETE", "/files/photo.png", 405, "", "-", files_area},
      {"GET", "/icons/glyphs/icons/star.svg", 200, "<svg/>", "image/svg+xml", icon_area},
      {"GET", "/icons/my%20set/icons/a%20b.svg", 200, "<svg/>", "image/svg+xml", icon_area},
      {"GET", "/icons/nothing/icons/star.svg", 404, "", "-", icon_area},
      {"GET", "/icons/glyphs/icons/.star.svg", 404, "", "-", icon_area},
      {"GET", "/icons/glyphs/icons/escape.svg", 404, "", "-", icon_area},
      {"GET", "/icons/glyphs/icons/..%2F..%2F..%2Fsecret.txt", 404, "", "-", icon_area},
      {"GET", "/icons/%2e%2e/icons/star.svg", 404, "", "-", icon_area},
      {"GET", "/icons/glyphs/other/star.svg", 404, "", "-", icon_area},
      {"GET", "/icons/glyphs/icons/%FF.svg", 400, "Invalid URL: Invalid UTF-8 in `file`", "text/plain; charset=utf-8",
       icon_area},
      {"GET", "/other", 404, "", "-", no_headers},
      {"GET", "/", 404, "", "-", no_headers},
  };
  for (const Case& c : cases) {
    ClientRequest request;
    request.method = c.method;
    request.target = c.target;
    const ClientResponse r = testkit::send(port(), request);
    // The method and target are added to the message, since the line number is the same for all
    // rows.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("Content-Type").value_or("-"), c.content_type) << c.target;
    EXPECT_EQ(headers_of(r), c.headers) << c.target;
  }
  // The resolver never saw the names that cannot be icons.
  for (const auto& [name, file] : icons->calls) {
    // The rows that would break these three checks are "..%2F..%2F..%2Fsecret.txt", which holds
    // slashes once decoded, ".star.svg", and the set named "%2e%2e". They have to be turned away
    // before the lookup, whatever the resolver would have answered.
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_NE(file.front(), '.');
    EXPECT_NE(name, "..");
  }
}

// The redirect has to keep the query: "/client/sub?x=1" becomes "/client/sub/?x=1". Without the
// slash, relative links in the folder's index would resolve one level too high.
TEST_F(MainRouterTest, RedirectsAFolderWithoutItsSlashAndAnswersHeadWithTheLengthAlone) {
  ClientResponse redirect = testkit::get(port(), "/client/sub?x=1");
  EXPECT_EQ(redirect.status, 307u);
  EXPECT_EQ(redirect.header("Location"), "/client/sub/?x=1");
  EXPECT_EQ(headers_of(redirect), client_area);

  ClientRequest head;
  head.method = "HEAD";
  head.target = "/files/photo.png";
  ClientResponse r = testkit::send(port(), head);
  EXPECT_EQ(r.status, 200u);
  // The length of "PNG", the body a GET would have sent.
  EXPECT_EQ(r.header("Content-Length"), "3");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(headers_of(r), files_area);
}

TEST_F(MainRouterTest, SendsALargeFileFromDiskWhole) {
  // That makes 3145745 bytes. The extra 17 keep the size off a round block boundary, so the last
  // piece is a short one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The letters a to w repeat every 23 bytes. As 23 divides no power of two, a lost or repeated
  // block of such a size would shift the pattern and show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  write_routed_file(dir / "data" / "files" / "big.bin", big);
  // One connection carries the three requests, so bytes left over from one answer would spoil the
  // next.
  testkit::HttpConnection connection(port());
  ClientRequest request;
  request.target = "/files/big.bin";
  ClientResponse r = connection.request(request);
  EXPECT_EQ(r.status, 200u);
  // Compared inside EXPECT_TRUE so that a failure prints the size received and not megabytes of
  // text.
  EXPECT_TRUE(r.body == big) << r.body.size();
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(headers_of(r), files_area);
  request.method = "HEAD";
  ClientResponse head = connection.request(request);
  // The HEAD answer must announce the full size without sending the bytes; a body here would be
  // read as the start of the next answer.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(big.size()));
  // The connection goes on after both.
  request.method = "GET";
  request.target = "/files/photo.png";
  EXPECT_EQ(connection.request(request).body, "PNG");
}

// The same path is asked for before and after the file appears, so a remembered miss would fail
// the second request.
TEST_F(MainRouterTest, ServesFilesAsTheyAreAtRequestTime) {
  EXPECT_EQ(testkit::get(port(), "/files/new.txt").status, 404u);
  write_routed_file(dir / "data" / "files" / "new.txt", "fresh");
  EXPECT_EQ(testkit::get(port(), "/files/new.txt").body, "fresh");
}

TEST_F(MainRouterTest, AnIconLookupFailureIsLoggedAnd500WithTheIconHeaders) {
  // The icon asked for below is one that is normally found, so the 500 can be traced to this
  // failure alone.
  icons->failure = domain::DomainError::infrastructure("catalog unreadable");
  support::log::ScopedCapture capture;
  ClientResponse r = testkit::get(port(), "/icons/glyphs/icons/star.svg");
  EXPECT_EQ(r.status, 500u);
  // The cause goes to the log and is kept out of the answer.
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(headers_of(r), icon_area);
  // Looked up by message and log target together; the assertion on the count guards the indexing
  // that follows.
  auto events = capture.find("Failed to resolve an icon", "server::http");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, support::log::Level::error);
  EXPECT_EQ(events[0].field("error"), "Infrastructure error: catalog unreadable");
}

TEST_F(MainRouterTest, RefusesWhatIsNotAWebSocketUpgradeBeforeTheHandlerSeesIt) {
  // A complete set of upgrade headers. The rows below use it whole, or with one header removed or
  // replaced, so that the answer can be tied to one defect.
  const testkit::HeaderList upgrade = {{"Connection", "keep-alive, Upgrade"},
                                    {"Upgrade", "websocket"},
                                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                    {"Sec-WebSocket-Version", "13"}};
  // Copies the set without one header. The name has to be spelled exactly as above, because this
  // comparison minds upper and lower case.
  auto without = [&](std::string_view name) {
    testkit::HeaderList headers;
    for (const auto& h : upgrade) {
      if (h.first != name) headers.push_back(h);
    }
    return headers;
  };
  // Removes the old value first, so that the header is sent once with the new value and not twice.
  auto replaced = [&](std::string_view name, std::string value) {
    testkit::HeaderList headers = without(name);
    headers.emplace_back(std::string(name), std::move(value));
    return headers;
  };
  struct Case {
    std::string method;
    testkit::HeaderList headers;
    // 11 stands for HTTP/1.1 and 10 for HTTP/1.0.
    unsigned version;
    unsigned status;
    std::string body;
  };
  // The rows also fix the order of the checks. POST without headers gets 405 and not the 400 for a
  // missing Connection header, so the method comes first. The 426 needs headers that are complete,
  // with just the HTTP version too old.
  const std::vector<Case> cases = {
      {"GET", {}, 11, 400, "Connection header did not include 'upgrade'"},
      {"HEAD", upgrade, 11, 405, "Request method must be `GET`"},
      {"POST", {}, 11, 405, "Request method must be `GET`"},
      {"DELETE", upgrade, 11, 405, "Request method must be `GET`"},
      {"GET", replaced("Upgrade", "h2c"), 11, 400, "`Upgrade` header did not include 'websocket'"},
      {"GET", without("Sec-WebSocket-Key"), 11, 400, "`Sec-WebSocket-Key` header missing"},
      {"GET", replaced("Sec-WebSocket-Version", "8"), 11, 400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"GET", upgrade, 10, 426, "WebSocket request couldn't be upgraded since no upgrade state was present"},
  };
  for (const std::string target : {"/ws/client", "/ws/plugin", "/ws/editor"}) {
    for (const Case& c : cases) {
      ClientRequest request;
      request.method = c.method;
      request.target = target;
      request.headers = c.headers;
      request.version = c.version;
      ClientResponse r = testkit::send(port(), request);
      EXPECT_EQ(r.status, c.status) << c.method << " " << target << " " << c.body;
      // A HEAD answer has no body, so its row names the text that the same refusal would give
      // another method.
      EXPECT_EQ(r.body, c.method == "HEAD" ? "" : c.body) << c.method << " " << target;
      EXPECT_EQ(headers_of(r), no_headers);
    }
  }
  // After 24 refused requests, eight for each endpoint, none of the handlers may have been asked.
  EXPECT_EQ(client_ws->admitted + plugin_ws->admitted + editor_ws->admitted, 0);
}

TEST_F(MainRouterTest, HandsUpgradesToTheirEndpointsHandlerWithThePeerAddress) {
  // Set before connecting: the fake names this subprotocol in its answer, and the client below
  // offers it first in its list.
  plugin_ws->subprotocol = "korvel-plugin-v1";
  {
    testkit::WsClient plugin(port(), "/ws/plugin", "korvel-plugin-v1, 0123");
    EXPECT_EQ(plugin.accepted_subprotocol(), "korvel-plugin-v1");
    plugin.send_text("hello");
    EXPECT_EQ(plugin.read_text(), "hello");
    // This text makes the fake end the session, so the next read gives no message and the close
    // code is the normal 1000.
    plugin.send_text("bye");
    EXPECT_EQ(plugin.read_text(), std::nullopt);
    EXPECT_EQ(plugin.close_code(), 1000);
  }
  {
    testkit::WsClient client(port(), "/ws/client", "something");
    // No subprotocol was set on this handler, so the client's offer is left unanswered and the
    // connection still opens.
    EXPECT_EQ(client.accepted_subprotocol(), "");
    client.send_text("ping");
    EXPECT_EQ(client.read_text(), "ping");
  }
  ASSERT_EQ(plugin_ws->requests.size(), 1u);
  // The test connects over loopback, so the address is known; the port is chosen by the system and
  // can just be checked for not being zero.
  EXPECT_EQ(plugin_ws->requests[0].peer.address, "127.0.0.1");
  EXPECT_NE(plugin_ws->requests[0].peer.port, 0);
  // The handler gets the offer as it was sent, including the second entry, which is not part of
  // the accepted subprotocol.
  EXPECT_EQ(plugin_ws->requests[0].headers.find("Sec-WebSocket-Protocol"), "korvel-plugin-v1, 0123");
  EXPECT_EQ(client_ws->admitted, 1);
  EXPECT_EQ(editor_ws->admitted, 0);

  // A handler may refuse with a plain answer; nothing switches.
  editor_ws->refusal = http::Response::text(403, "Non-loopback peer rejected");
  // The request is a complete upgrade, so the 403 can come from the handler alone and not from the
  // checks before it.
  ClientRequest request;
  request.target = "/ws/editor";
  request.headers = {{"Connection", "Upgrade"},
                     {"Upgrade", "websocket"},
                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                     {"Sec-WebSocket-Version", "13"}};
  ClientResponse r = testkit::send(port(), request);
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(r.body, "Non-loopback peer rejected");
  EXPECT_EQ(editor_ws->sessions_started, 0);
}

// The Host header decides whether a request is answered: 421 for a foreign name, 400 when Host or
// Origin is repeated.
TEST_F(MainRouterTest, AnswersOnlyRequestsThatNameThisMachineOnce) {
  // Taken from the machine running the test, since the router compares with the real name and the
  // rows must match it.
  const std::string machine = security::machine_host_name();
  const std::string at_port = ":" + std::to_string(port());
  struct Case {
    std::optional<std::string> host;
    // Sent in addition to the host above, so a row with "Host" here sends that header twice.
    testkit::HeaderList extra;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1" + at_port, {}, 200},
      {"localhost" + at_port, {}, 200},
      {machine + at_port, {}, 200},
      {machine + ".local" + at_port, {}, 200},
      {"localhost" + at_port, {{"Origin", "http://localhost" + at_port}}, 200},
      // A page whose name was rebound to this machine's address.
      {"rebound.example" + at_port, {}, 421},
      {"rebound.example" + at_port, {{"Origin", "http://rebound.example" + at_port}}, 421},
      // Names that could be read two ways.
      {"127.0.0.1" + at_port, {{"Host", "rebound.example"}}, 400},
      {"127.0.0.1" + at_port, {{"Origin", "http://127.0.0.1" + at_port}, {"Origin", "http://rebound.example"}}, 400},
  };
  // Opened around the whole loop because the counts below are about the burst, not about a single
  // request.
  support::log::ScopedCapture capture;
  for (const Case& c : cases) {
    ClientRequest request;
    request.target = "/client/index.html";
    request.host = c.host;
    request.headers = c.extra;
    const ClientResponse r = testkit::send(port(), request);
    EXPECT_EQ(r.status, c.status) << c.host.value_or("-");
    // Holds in both directions: the page is sent with a 200, and its text must not appear with a
    // refusal.
    EXPECT_EQ(r.body == "client index", c.status == 200) << c.host.value_or("-");
  }
  // Logged as security events, once for the burst from this peer.
  const auto foreign = capture.find("Request for a foreign host refused", "security");
  // Two rows are refused with 421, yet one event is expected; it carries the host of the first of
  // them, port included.
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].field("host"), "rebound.example" + at_port);
  EXPECT_EQ(foreign[0].level, support::log::Level::warn);
  EXPECT_EQ(capture.find("Request with repeated Host or Origin headers refused", "security").size(), 1u);
  // No WebSocket endpoint is reached through a foreign name either.
  ClientRequest upgrade;
  // The upgrade headers are complete, so the foreign host is what stops this request, before the
  // handler is asked.
  upgrade.target = "/ws/client";
  upgrade.host = "rebound.example" + at_port;
  upgrade.headers = {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(testkit::send(port(), upgrade).status, 421u);
  EXPECT_EQ(client_ws->admitted.load(), 0);
}

}  // namespace
}  // namespace korvel::server
