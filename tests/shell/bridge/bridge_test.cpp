/*
 * Drives a running bridge over real loopback sockets and checks whom it lets in, what its routes
 * answer and how events reach the open pages. The fixture starts a new bridge for each test, with
 * recording handlers for commands and icons, and learns the port, token and path prefix from the
 * bridge itself. Test bodies send blocking requests from their own thread while the bridge works
 * on the runtime's threads, so the record both sides share is guarded by a mutex. Derived fixtures
 * change the options just before the start.
 */
#include "shell/bridge/bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "server/support/http_client.hpp"
#include "server/support/runtime.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::shell::bridge {
namespace {

namespace testkit = server::testkit;
using boost::asio::awaitable;
using domain::JsonValue;

// What the handlers were asked. They append on a runtime thread while the test body reads on its
// own, so both vectors are touched only under the mutex.
struct Calls {
  std::mutex mutex;
  std::vector<std::pair<std::string, JsonValue>> invoked;
  std::vector<std::string> scheme_paths;
};

// Echoes the command and its arguments in the envelope, so a test can compare what arrived with
// what it sent. The parameters are taken by value because the coroutine starts only after the
// lambda that made it has returned, and its frame must own them.
awaitable<std::string> record_invoke(std::shared_ptr<Calls> calls, std::string cmd, JsonValue args) {
  {
    // Recorded before the throw below, so a command that fails still counts among the calls; the
    // block frees the mutex before the answer is built.
    std::lock_guard lock(calls->mutex);
    calls->invoked.emplace_back(cmd, args);
  }
  if (cmd == "explode") throw std::runtime_error("command blew up");
  co_return envelope_text(JsonValue{{"ok", true}, {"cmd", cmd}, {"args", args}});
}

// Keeps the path just as the bridge hands it over, and answers with a policy of its own so that a
// test can tell whether the bridge leaves a responder's header in place.
awaitable<SchemeResponse> record_icon(std::shared_ptr<Calls> calls, std::string path) {
  {
    std::lock_guard lock(calls->mutex);
    calls->scheme_paths.push_back(path);
  }
  co_return SchemeResponse{200, {{"Content-Type", "image/png"}, {"Content-Security-Policy", "sandbox"}}, "PNG"};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // db.sqlite lies beside files/, not in it, so the requests that try to climb out of the served
    // folder aim at a file that really exists.
    std::filesystem::create_directories(data_ / "files" / "sub");
    std::ofstream(data_ / "files" / "sub" / "pic.png") << "picture";
    std::ofstream(data_ / "db.sqlite") << "secret";

    BridgeOptions options;
    // The handlers hold the record through their own shared pointer instead of capturing the
    // fixture.
    options.invoke = [calls = calls_](std::string cmd, JsonValue args) {
      return record_invoke(calls, std::move(cmd), std::move(args));
    };
    options.schemes["icon"] = [calls = calls_](std::string path) { return record_icon(calls, std::move(path)); };
    // Keys begin with a slash. Nothing for an unknown key is what leads to the 404 for a missing
    // asset.
    options.assets = [](std::string_view key) -> std::optional<std::string> {
      if (key == "/index.html") return std::string("<html>page</html>");
      if (key == "/assets/main.js") return std::string("console.log(1)");
      return std::nullopt;
    };
    options.script_hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};
    options.files_dir = data_ / "files";
    options.main_server_port = [] { return std::optional<std::uint16_t>(8723); };
    // The last moment at which a derived fixture can change anything, as the options are moved
    // into the bridge next.
    configure(options);
    auto started = Bridge::start(runtime_.executor(), std::move(options));
    ASSERT_TRUE(started) << started.error();
    bridge_.emplace(std::move(*started));
    port_ = bridge_->port();
    // Without a screen the launch address ends with the token, so the token is all that follows
    // the three characters "?t=".
    token_ = bridge_->launch_url().substr(bridge_->launch_url().find("?t=") + 3);
    // The prefix is learned from a launch answer, which takes one request with the token. Tests
    // launch again with the same token, so a launch must not use it up.
    prefix_ = prefix_of(port_, token_);
    // "/s/", 32 hex digits and a slash make 36 characters; the tests that cut or alter the prefix
    // count on this shape.
    ASSERT_TRUE(std::regex_match(prefix_, std::regex("/s/[0-9a-f]{32}/"))) << prefix_;
  }

  // The path the launch gives the page's cookie (and the page): the bridge's prefix.
  static std::string prefix_of(std::uint16_t port, const std::string& token) {
    const std::optional<std::string> set = testkit::get(port, "/?t=" + token).header("Set-Cookie");
    // An empty result stands for a refused launch or a cookie without a path, and then fails the
    // caller's comparison.
    if (!set) return {};
    const std::size_t begin = set->find("; Path=");
    if (begin == std::string::npos) return {};
    const std::size_t end = set->find(';', begin + 7);
    // The 7 skips "; Path=" itself. In "n=v; Path=/s/ab/; HttpOnly" begin is 3 and end is 16, so 6
    // characters are taken from index 10: "/s/ab/". A path that ends the header has no semicolon
    // behind it and is taken to the end.
    return set->substr(begin + 7, end == std::string::npos ? std::string::npos : end - begin - 7);
  }

  virtual void configure(BridgeOptions&) {}

  void TearDown() override {
    // This also runs after a failed SetUp, when there may be no bridge. Some tests stop the bridge
    // themselves, so stop() has to bear a second call.
    if (bridge_) runtime_.run(bridge_->stop());
  }

  std::string own_host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string own_origin() const { return "http://" + own_host(); }
  // Browsers do not keep cookies apart by port, so the port in the name is what separates two
  // bridges on one host. The value is the launch token itself.
  std::string cookie() const { return "korvel_bridge_" + std::to_string(port_) + "=" + token_; }

  testkit::ClientResponse get_with_cookie(std::string target, testkit::HeaderList extra = {}) {
    extra.emplace_back("Cookie", cookie());
    return testkit::get(port_, std::move(target), std::move(extra));
  }

  // A call as the page would make it. The Origin is needed here: with the cookie alone, a POST to
  // /invoke is refused.
  testkit::ClientResponse invoke(std::string body) {
    testkit::ClientRequest request;
    request.method = "POST";
    request.target = "/invoke";
    request.headers = {{"Cookie", cookie()}, {"Origin", own_origin()}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return testkit::send(port_, request);
  }

  // Declared first and so destroyed last: the bridge goes while the io_context it runs on still
  // exists.
  testkit::Runtime runtime_;
  test::TempDir data_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::optional<Bridge> bridge_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string prefix_;
};

TEST_F(BridgeTest, TheLaunchTokenSetsAStrictCookieForThePagePrefixAndSendsThePageThere) {
  EXPECT_EQ(token_.size(), 64u);
  // Unlike launch_url(), the plain address must not give the token away.
  EXPECT_EQ(bridge_->address().find(token_), std::string::npos);

  testkit::ClientResponse answer = testkit::get(port_, "/?t=" + token_);
  EXPECT_EQ(answer.status, 200u);
  // A browser sends the cookie to any port of the host, but only below this path, which no other
  // service's pages are under.
  EXPECT_EQ(answer.header("Set-Cookie"), cookie() + "; Path=" + prefix_ + "; HttpOnly; SameSite=Strict");
  // The page moves itself on to the prefix, with no script (the policy allows none inline).
  EXPECT_NE(answer.body.find(R"(<meta http-equiv="refresh" content="0; url=)" + prefix_ + "\">"), std::string::npos)
      << answer.body;
  EXPECT_NE(answer.body.find("href=\"" + prefix_ + "favicon.svg\""), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("<script"), std::string::npos);
  // The token must not come back in the page's text; it travels on in the cookie alone.
  EXPECT_EQ(answer.body.find(token_), std::string::npos);

  // The cookie alone then opens the page there.
  testkit::ClientResponse page = get_with_cookie(prefix_);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<html>page</html>");
}

// What the page asks for relative to its prefix is what the root serves to a client that sends the
// cookie itself; a path below "/s/" that is not the prefix is refused, the cookie notwithstanding.
TEST_F(BridgeTest, EveryRouteIsServedBelowThePrefixAndNoOtherPrefixIsServed) {
  EXPECT_EQ(get_with_cookie(prefix_ + "assets/main.js").body, "console.log(1)");
  EXPECT_EQ(get_with_cookie(prefix_ + "index.html").body, "<html>page</html>");
  EXPECT_EQ(get_with_cookie(prefix_ + "asset/sub/pic.png").body, "picture");
  EXPECT_EQ(get_with_cookie(prefix_ + "icon/set/a.png").body, "PNG");
  {
    std::lock_guard lock(calls_->mutex);
    // The scheme's handler sees neither the prefix nor the scheme's name: "icon/set/a.png" below
    // the prefix arrives as "/set/a.png".
    EXPECT_EQ(calls_->scheme_paths, std::vector<std::string>{"/set/a.png"});
  }
  testkit::ClientRequest call;
  call.method = "POST";
  call.target = prefix_ + "invoke";
  call.headers = {{"Cookie", cookie()}, {"Origin", own_origin()}, {"Content-Type", "application/json"}};
  call.body = R"({"cmd":"get_boards"})";
  EXPECT_EQ(JsonValue::parse(testkit::send(port_, call).body)["cmd"], "get_boards");
  const testkit::HeaderList headers = {{"Cookie", cookie()}, {"Origin", own_origin()}};
  testkit::WsClient events(port_, prefix_ + "events", {}, headers);
  ASSERT_TRUE(bridge_->emit("client-updates", nullptr));
  EXPECT_EQ(events.read_text(), R"({"event":"client-updates","payload":null})");

  std::string other = prefix_;
  // Index 3 is the first digit after "/s/". Changing it gives a well-formed prefix that is wrong
  // in a single character.
  other[3] = other[3] == '0' ? '1' : '0';
  // Besides the altered prefix, these are the right one cut to 17 of its 32 digits, the right one
  // without its closing slash, no prefix at all, and the token itself put in the prefix's place.
  const std::vector<std::string> refused = {other,
                                            other + "index.html",
                                            other + "assets/main.js",
                                            prefix_.substr(0, 20),
                                            prefix_.substr(0, prefix_.size() - 1),
                                            "/s/",
                                            "/s/index.html",
                                            "/s/" + token_ + "/"};
  for (const std::string& target : refused) {
    EXPECT_EQ(get_with_cookie(target).status, 403u) << target;
  }
  // The prefix alone opens nothing.
  EXPECT_EQ(testkit::get(port_, prefix_).status, 403u);
  // The prefix is visible in the page's address, so it must not contain the first half of the
  // token.
  EXPECT_EQ(prefix_.find(token_.substr(0, 32)), std::string::npos);
}

// The prefix is the token's: a bridge that takes over a listener and this bridge's token (as the
// program a restart starts does) serves the open page at the same path; another launch's does not.
TEST_F(BridgeTest, ABridgeTakenOverKeepsThePrefixOfItsToken) {
  // Makes a listening socket such as a running bridge would hand on. The port stays zero from the
  // initialiser, so the system picks a free one.
  const auto listener = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns the descriptor.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
  };
  BridgeOptions taking_over;
  taking_over.assets = [](std::string_view) { return std::optional<std::string>("page"); };
  taking_over.handover = Handover{listener(), token_, {}};
  auto successor = Bridge::start(runtime_.executor(), std::move(taking_over));
  ASSERT_TRUE(successor) << successor.error();
  BridgeOptions fresh;
  auto other = Bridge::start(runtime_.executor(), std::move(fresh));
  ASSERT_TRUE(other) << other.error();
  const std::string other_token = other->launch_url().substr(other->launch_url().find("?t=") + 3);

  // Two bridges with one token listen on different ports here, so equal prefixes show that the
  // port has no part in them.
  EXPECT_EQ(prefix_of(successor->port(), token_), prefix_);
  EXPECT_NE(prefix_of(other->port(), other_token), prefix_);
  // TearDown stops only the fixture's own bridge, so these two are stopped before they go out of
  // scope.
  runtime_.run(successor->stop());
  runtime_.run(other->stop());
}

// A window made again by a restart opens on the screen the one before showed; only a plain name
// goes into the page's address.
TEST_F(BridgeTest, TheLaunchAddressCanNameTheScreenThePageOpensOn) {
  struct Case {
    std::string screen;
    std::string next;
  };
  // A plain name becomes the fragment of the address. An empty name, characters with a meaning in
  // HTML, a second "#" and a name of 65 characters all fall back to the bare prefix.
  for (const Case& c : std::vector<Case>{{"devices", prefix_ + "#devices"},
                                         {"", prefix_},
                                         {"a\"><script>", prefix_},
                                         {"x#y", prefix_},
                                         {std::string(65, 'a'), prefix_}}) {
    const std::string launch = bridge_->launch_url(c.screen);
    testkit::ClientResponse answer = testkit::get(port_, launch.substr(launch.find('/', 7)));
    EXPECT_EQ(answer.status, 200u) << c.screen;
    EXPECT_NE(answer.body.find(R"(<meta http-equiv="refresh" content="0; url=)" + c.next + "\">"), std::string::npos)
        << c.screen << "\n" << answer.body;
  }
  // Asked with a name the program would never give, the page still opens on its first screen.
  testkit::ClientResponse odd = testkit::get(port_, "/?t=" + token_ + "&s=%3Cb%3E");
  // The request above goes round launch_url() with an escaped "<b>", so the name has to be checked
  // when the page is answered as well as when the address is made.
  EXPECT_NE(odd.body.find(R"(content="0; url=)" + prefix_ + "\">"), std::string::npos) << odd.body;
}

TEST_F(BridgeTest, RequestsWithoutTheTokenOrFromElsewhereAreRefused) {
  const std::string port = std::to_string(port_);
  // As long as a real token, so it is refused for its value; the short token in the table covers
  // the length.
  const std::string wrong_token(64, 'a');
  struct Case {
    std::string name;
    testkit::ClientRequest request;
    bool with_cookie;
    unsigned status;
  };
  const auto req = [](std::string method, std::string target, testkit::HeaderList headers,
                      std::optional<std::string> host = std::nullopt) {
    testkit::ClientRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = std::move(headers);
    r.host = std::move(host);
    // A valid call, so that a refused POST is refused for its headers and not for its body.
    if (r.method == "POST") r.body = R"({"cmd":"get_boards"})";
    return r;
  };
  const std::vector<Case> cases = {
      {"the page with the cookie", req("GET", "/", {}), true, 200},
      {"localhost names the bridge too", req("GET", "/", {}, "localhost:" + port), true, 200},
      {"the bridge's own origin", req("GET", "/", {{"Origin", own_origin()}}), true, 200},
      {"invoke from the own origin", req("POST", "/invoke", {{"Origin", "http://localhost:" + port}}), true, 200},
      {"no cookie", req("GET", "/", {}), false, 403},
      {"no cookie on an asset", req("GET", "/assets/main.js", {}), false, 403},
      {"a wrong launch token", req("GET", "/?t=" + wrong_token, {}), false, 403},
      {"a short launch token", req("GET", "/?t=" + token_.substr(0, 10), {}), false, 403},
      {"a wrong cookie", req("GET", "/", {{"Cookie", "korvel_bridge_" + port + "=" + wrong_token}}), false, 403},
      {"the cookie of another port", req("GET", "/", {{"Cookie", "korvel_bridge_1=" + token_}}), false, 403},
      {"a foreign host", req("GET", "/", {}, "evil.example:" + port), true, 403},
      {"a foreign host with the launch token", req("GET", "/?t=" + token_, {}, "evil.example:" + port), false, 403},
      {"another port in Host", req("GET", "/", {}, "127.0.0.1:1"), true, 403},
      {"Host without a port", req("GET", "/", {}, "127.0.0.1"), true, 403},
      {"a foreign origin", req("GET", "/", {{"Origin", "http://evil.example"}}), true, 403},
      {"the opaque origin", req("GET", "/", {{"Origin", "null"}}), true, 403},
      {"an https origin", req("GET", "/", {{"Origin", "https://" + own_host()}}), true, 403},
      {"invoke without an origin", req("POST", "/invoke", {}), true, 403},
      {"invoke from a foreign origin", req("POST", "/invoke", {{"Origin", "http://evil.example"}}), true, 403},
  };
  for (const Case& c : cases) {
    testkit::ClientRequest request = c.request;
    if (c.with_cookie) request.headers.emplace_back("Cookie", cookie());
    EXPECT_EQ(testkit::send(port_, request).status, c.status) << c.name;
  }
}

TEST_F(BridgeTest, ServesTheEmbeddedFrontEndUnderItsPolicy) {
  testkit::ClientResponse script = get_with_cookie("/assets/main.js");
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.body, "console.log(1)");
  EXPECT_EQ(script.header("Content-Type"), "text/javascript");
  // The script hashes stand in the order the options gave them, and frame-src names the main
  // server's port, 8723 in this fixture, under both loopback names.
  EXPECT_EQ(script.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "frame-src http://127.0.0.1:8723 http://localhost:8723; frame-ancestors 'none'");
  EXPECT_EQ(get_with_cookie("/index.html").header("Content-Type"), "text/html");

  testkit::ClientResponse missing = get_with_cookie("/favicon.ico");
  EXPECT_EQ(missing.status, 404u);
  // An error answer carries the policy too.
  EXPECT_TRUE(missing.header("Content-Security-Policy").has_value());

  // With the cookie and the own origin the request passes the access checks, so the 405 can only
  // be about the method.
  testkit::ClientRequest post;
  post.method = "POST";
  post.target = "/index.html";
  post.headers = {{"Cookie", cookie()}, {"Origin", own_origin()}};
  EXPECT_EQ(testkit::send(port_, post).status, 405u);
}

// "/" is the page the bridge is told the front-end starts at, not a fixed file.
class StartPageTest : public BridgeTest {
  // An asset other than the index page, so the root's answer cannot be mistaken for the page it
  // serves by default.
  void configure(BridgeOptions& options) override { options.start_page = "/assets/main.js"; }
};

TEST_F(StartPageTest, TheRootServesTheStartPageItIsGiven) {
  EXPECT_EQ(get_with_cookie("/").body, "console.log(1)");
  EXPECT_EQ(get_with_cookie("/index.html").body, "<html>page</html>");
}

TEST_F(BridgeTest, InvokePassesTheCallAndReturnsTheEnvelope) {
  testkit::ClientResponse answer = invoke(R"({"cmd":"get_board","args":{"id":3}})");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(JsonValue::parse(answer.body), (JsonValue{{"ok", true}, {"cmd", "get_board"}, {"args", {{"id", 3}}}}));

  // Without arguments the command gets null.
  EXPECT_EQ(JsonValue::parse(invoke(R"({"cmd":"reveal_main_window"})").body)["args"], JsonValue());

  struct Case {
    std::string body;
    unsigned status;
  };
  // Arguments nested 30,000 deep (a 60 KB body) are refused before anything walks them.
  const std::size_t deep = 30'000;
  // In turn: no body, no JSON, no object, no command, a command that is not a text, and arguments
  // nested too deep. None may reach the handler, or the count of calls below would be off.
  const std::vector<Case> refused = {
      {"", 400},
      {"not json", 400},
      {"[1,2]", 400},
      {R"({"args":{}})", 400},
      {R"({"cmd":7})", 400},
      {R"({"cmd":"get_board","args":)" + std::string(deep, '[') + std::string(deep, ']') + "}", 400},
  };
  // The message shows only the first 40 characters, as the deep body would swamp the output.
  for (const Case& c : refused) EXPECT_EQ(invoke(c.body).status, c.status) << c.body.substr(0, 40);
  // Brackets inside texts do not count; 500 levels is within the limit.
  const std::string texts = R"({"cmd":"get_board","args":{"t":")" + std::string(deep, '[') + R"("}})";
  EXPECT_EQ(invoke(texts).status, 200u);
  EXPECT_EQ(invoke(R"({"cmd":"get_board","args":)" + std::string(500, '[') + std::string(500, ']') + "}").status,
            200u);

  // A command that fails outright is a bare 500, logged, and the bridge serves on.
  support::log::ScopedCapture capture;
  EXPECT_EQ(invoke(R"({"cmd":"explode"})").status, 500u);
  EXPECT_EQ(capture.find("Front-end command failed").size(), 1u);

  // Held to the end of the test, across the GET below. That works because a request refused with
  // 405 does not run the handler, which would wait for this mutex.
  std::lock_guard lock(calls_->mutex);
  // The five are get_board, reveal_main_window, the brackets inside a text, the 500 levels and
  // explode, which is recorded before it throws.
  EXPECT_EQ(calls_->invoked.size(), 5u);

  testkit::ClientResponse get = get_with_cookie("/invoke", {{"Origin", own_origin()}});
  EXPECT_EQ(get.status, 405u);
}

TEST_F(BridgeTest, EveryEventSocketGetsEveryEmitInOrder) {
  const testkit::HeaderList headers = {{"Cookie", cookie()}, {"Origin", own_origin()}};
  testkit::WsClient first(port_, "/events", {}, headers);
  testkit::WsClient second(port_, "/events", {}, headers);
  // A socket is in the fan-out once its switch was answered.
  ASSERT_TRUE(bridge_->emit("variable:deleted", "a-uuid"));
  ASSERT_TRUE(bridge_->emit("client-updates", nullptr));
  // Members in their order; quotes and control characters escaped, other characters as they are.
  const JsonValue variable = {{"uuid", "u"}, {"name", "Grüße \"x\"\n"}, {"value", 2.5}, {"count", -3},
                              {"list", JsonValue::array({true, nullptr})}};
  ASSERT_TRUE(bridge_->emit("variable:updated", variable));
  // A text that is not UTF-8 cannot go in a text message: the emit fails, and no page gets it.
  EXPECT_FALSE(bridge_->emit("variable:updated", std::string("a\xff")));
  // Both sockets must give the three good events in the order of the emits. Had the refused one
  // gone out as well, the first socket's read during the stop would return it instead of nothing.
  for (testkit::WsClient* socket : {&first, &second}) {
    EXPECT_EQ(socket->read_text(), R"({"event":"variable:deleted","payload":"a-uuid"})");
    EXPECT_EQ(socket->read_text(), R"({"event":"client-updates","payload":null})");
    EXPECT_EQ(socket->read_text(),
              R"({"event":"variable:updated","payload":{"uuid":"u","name":"Grüße \"x\"\n","value":2.5,)"
              R"("count":-3,"list":[true,null]}})");
  }
  EXPECT_FALSE(bridge_->emit("", nullptr));

  // The page answers the closing handshake while the bridge stops.
  std::optional<std::string> after_stop = std::string("unread");
  // A client answers the close only while it reads, and this thread is about to wait in run(), so
  // each socket gets a reader of its own.
  std::thread first_reader([&] { after_stop = first.read_text(); });
  std::thread second_reader([&] { second.read_text(); });
  runtime_.run(bridge_->stop());
  // Joined before the checks, since the readers write what is checked.
  first_reader.join();
  second_reader.join();
  EXPECT_EQ(after_stop, std::nullopt);
  // 1001 is the WebSocket code for an endpoint that is going away.
  EXPECT_EQ(first.close_code(), 1001);
  // Once stopped, the bridge reports a failed emit instead of taking an event that no page can
  // get.
  EXPECT_FALSE(bridge_->emit("client-updates", nullptr));
}

// Small limits, and one standing event, so that a page that stops reading overflows them soon.
class BoundedPagesTest : public BridgeTest {
 protected:
  void configure(BridgeOptions& options) override {
    options.page_limits = PageLimits{16, 256 * 1024};
    options.standing = [] { return std::vector<Emitter::Event>{{"client-connection-request", JsonValue{{"uuid", "r1"}}}}; };
  }
};

TEST_F(BoundedPagesTest, APageThatStopsReadingIsClosedWhileTheOthersGetEverything) {
  const testkit::HeaderList headers = {{"Cookie", cookie()}, {"Origin", own_origin()}};
  testkit::WsClient reading(port_, "/events", {}, headers);
  testkit::WsClient stalled(port_, "/events", {}, headers);
  ASSERT_EQ(bridge_->pages(), 2U);
  // A socket that opens is given what stands first.
  EXPECT_EQ(reading.read_text(), R"({"event":"client-connection-request","payload":{"uuid":"r1"}})");

  // 25 MiB, far more than the system buffers of both ends hold; the reading page takes each event
  // before the next is sent.
  constexpr int events = 400;
  const std::string large(64 * 1024, 'x');
  support::log::ScopedCapture log;
  for (int i = 0; i < events; ++i) {
    // The number in front ties each read to its emit, so a lost, repeated or reordered event shows
    // at once.
    ASSERT_TRUE(bridge_->emit("variable:updated", std::to_string(i) + large));
    const std::optional<std::string> heard = reading.read_text();
    ASSERT_TRUE(heard);
    // The "x" closes the number: without it, event 1 would also match the text of event 10.
    ASSERT_TRUE(heard->starts_with(R"({"event":"variable:updated","payload":")" + std::to_string(i) + "x")) << i;
  }
  EXPECT_EQ(bridge_->pages(), 1U);
  // One line for the page, although many more events are emitted after it was dropped.
  EXPECT_EQ(log.find("A page stopped reading its events; its socket is closed", "shell::bridge").size(), 1U);

  // What the stalled page still finds in its buffers ends with the socket's end, without a close frame.
  std::size_t left = 0;
  while (stalled.read_text()) ++left;
  // The count includes the standing event, which this socket had not read before.
  EXPECT_LT(left, static_cast<std::size_t>(events));
  EXPECT_EQ(stalled.close_code(), 0);
}

TEST_F(BridgeTest, CountsThePagesHoldingAnEventSocket) {
  EXPECT_EQ(bridge_->pages(), 0U);
  const testkit::HeaderList headers = {{"Cookie", cookie()}, {"Origin", own_origin()}};
  {
    testkit::WsClient first(port_, "/events", {}, headers);
    testkit::WsClient second(port_, "/events", {}, headers);
    EXPECT_EQ(bridge_->pages(), 2U);
    // A refused socket is no page.
    testkit::ClientRequest request;
    // Sent as an ordinary request so that the refusal can be read as a status. It has the cookie
    // but no Origin, and that is why it is refused.
    request.target = "/events";
    request.headers = {{"Cookie", cookie()}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    EXPECT_EQ(testkit::send(port_, request).status, 403);
    EXPECT_EQ(bridge_->pages(), 2U);
  }
  // The bridge learns in its own time that the two clients are gone, so the count is checked after
  // stop() and not right after the block.
  runtime_.run(bridge_->stop());
  EXPECT_EQ(bridge_->pages(), 0U);
}

TEST_F(BridgeTest, EventSocketsNeedTheCookieAndTheOwnOrigin) {
  // Sends a complete handshake as an ordinary request, so that only the headers passed in decide
  // the answer.
  const auto upgrade = [&](testkit::HeaderList headers) {
    testkit::ClientRequest request;
    request.target = "/events";
    request.headers = {{"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                       {"Sec-WebSocket-Version", "13"}};
    for (auto& header : headers) request.headers.push_back(std::move(header));
    return testkit::send(port_, request).status;
  };
  EXPECT_EQ(upgrade({{"Cookie", cookie()}}), 403u);
  EXPECT_EQ(upgrade({{"Origin", own_origin()}}), 403u);
  EXPECT_EQ(upgrade({{"Cookie", cookie()}, {"Origin", "http://evil.example"}}), 403u);
  // One character too many: the cookie's value has to match as a whole, not just at its start.
  EXPECT_EQ(upgrade({{"Cookie", cookie() + "x"}, {"Origin", own_origin()}}), 403u);
}

TEST_F(BridgeTest, SchemesAndDataFilesAreServedBelowTheirPrefixes) {
  testkit::ClientResponse icon = get_with_cookie("/icon/my%20set/icons/a.png?x=1");
  EXPECT_EQ(icon.status, 200u);
  EXPECT_EQ(icon.body, "PNG");
  EXPECT_EQ(icon.header("Content-Type"), "image/png");
  // The responder's own policy stands.
  EXPECT_EQ(icon.header("Content-Security-Policy"), "sandbox");
  {
    std::lock_guard lock(calls_->mutex);
    // The path arrives still percent-encoded and without its query, so decoding it is left to the
    // responder.
    EXPECT_EQ(calls_->scheme_paths, std::vector<std::string>{"/my%20set/icons/a.png"});
  }

  testkit::ClientResponse file = get_with_cookie("/asset/sub/pic.png");
  EXPECT_EQ(file.status, 200u);
  EXPECT_EQ(file.body, "picture");
  EXPECT_EQ(file.header("Content-Type"), "image/png");

  // The client sends targets unchanged, so the dots reach the bridge. "sub%2f..%2f..%2fdb.sqlite"
  // decodes to "sub/../../db.sqlite", which climbs from files/sub past files/ to the database.
  // Folders and missing files get the same 404, so the answer does not tell which case it was.
  for (const std::string target : {"/asset/../db.sqlite", "/asset/%2e%2e/db.sqlite", "/asset/sub%2f..%2f..%2fdb.sqlite",
                                   "/asset/sub/", "/asset/missing.png", "/asset/"}) {
    EXPECT_EQ(get_with_cookie(target).status, 404u) << target;
  }
}

TEST_F(BridgeTest, TheLaunchFileIsPrivateAndCarriesTheLaunchAddress) {
  const std::filesystem::path file = data_ / "launch.html";
  ASSERT_TRUE(bridge_->write_launch_file(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves the permission bits without the file type. Only the owner may read or write
  // the file, as it holds the token.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  // The closing quote in the search makes sure that the address ends there.
  EXPECT_NE(content.str().find("url=" + bridge_->launch_url() + "\""), std::string::npos);
  // Written again over the old one, nothing left beside it.
  ASSERT_TRUE(bridge_->write_launch_file(file));
  // A temporary file left behind would be a fourth entry. The iterator does not descend, so files/
  // counts once.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data_.path())) ++entries;
  EXPECT_EQ(entries, 3u);  // files/, db.sqlite, launch.html

  // A missing folder is reported as a failure.
  EXPECT_FALSE(bridge_->write_launch_file(data_ / "no-such-folder" / "launch.html"));
}

}  // namespace
}  // namespace korvel::shell::bridge
