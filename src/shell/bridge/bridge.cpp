#include "shell/bridge/bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "http/limits.hpp"
#include "http/path.hpp"
#include "http/server.hpp"
#include "http/service.hpp"
#include "http/static_files.hpp"
#include "http/upgrade.hpp"
#include "support/async/channel.hpp"
#include "support/async/notify.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/spawn.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/parse.hpp"
#include "support/json/write.hpp"
#include "support/log/log.hpp"
#include "support/random.hpp"
#include "support/text/ascii.hpp"
#include "support/text/unicode.hpp"

namespace korvel::shell::bridge {

namespace asio = boost::asio;
using asio::awaitable;
using support::async::Channel;

namespace {

constexpr std::string_view bridge_log = "shell::bridge";
// Deeper than any command's arguments, action trees included, and shallow enough for the recursive
// copies and conversions a call goes through.
constexpr std::size_t max_call_depth = 512;
constexpr std::size_t token_bytes = 32;
// What the system holds for one page on its way out: a page that stops reading stalls its writer
// on this much, and its queue then fills against its limits.
constexpr std::size_t page_send_buffer = std::size_t{128} * 1024;

// One /events socket's queue. What counts as unread is what the page has not taken yet: the queued
// texts and the one being written, until its write completes.
struct Page {
  Channel<std::string> queue;

  std::mutex mutex;  // guards the members below
  std::size_t events = 0;
  std::size_t bytes = 0;
  bool dropped = false;
  std::optional<http::WebSocket> socket;  // while its session runs

  // False when the text does not fit: the page is to be dropped.
  bool offer(std::string text, const PageLimits& limits) {
    std::lock_guard lock(mutex);
    if (dropped) return true;
    if (events > 0 && (events + 1 > limits.max_events || bytes + text.size() > limits.max_bytes)) return false;
    ++events;
    bytes += text.size();
    queue.send(std::move(text));
    return true;
  }

  void taken(std::size_t size) {
    std::lock_guard lock(mutex);
    --events;
    bytes -= size;
  }

  // Empties and closes the queue; the socket, when its session runs, is closed at once without a
  // close frame, which a page that does not read would never take.
  void drop() {
    std::optional<http::WebSocket> open;
    {
      std::lock_guard lock(mutex);
      if (dropped) return;
      dropped = true;
      open.swap(socket);
    }
    queue.close_and_clear();
    if (open) open->abort();
  }
};

// What the service and the bridge handle share.
struct State {
  BridgeOptions options;
  std::string token;  // lower-case hexadecimal of the random bytes
  std::string prefix;  // page_prefix(token)
  std::uint16_t port = 0;

  std::mutex mutex;  // guards the members below
  bool stopped = false;
  std::uint64_t next_socket = 0;
  std::map<std::uint64_t, std::shared_ptr<Page>> sockets;

  std::string cookie_name() const { return fmt::format("korvel_bridge_{}", port); }
};

// Offers the text to every page, and gives the ones it overflowed, out of the fan-out now, to be
// dropped once the state's lock is let go.
std::vector<std::shared_ptr<Page>> offer_all_locked(State& state, const std::string& text) {
  std::vector<std::shared_ptr<Page>> overflowed;
  for (auto it = state.sockets.begin(); it != state.sockets.end();) {
    if (it->second->offer(text, state.options.page_limits)) {
      ++it;
      continue;
    }
    overflowed.push_back(it->second);
    it = state.sockets.erase(it);
  }
  return overflowed;
}

void drop_lagging(const std::vector<std::shared_ptr<Page>>& pages) {
  for (const std::shared_ptr<Page>& page : pages) {
    KLOG(warn, bridge_log, "A page stopped reading its events; its socket is closed");
    page->drop();
  }
}

// Written by the project's own writer, which copies a long string in one piece: a large payload (a
// variable's text) costs a copy, not a pass per character. A WebSocket text message must be UTF-8.
std::optional<std::string> event_text(std::string_view event, const domain::JsonValue& payload, std::string* error) {
  namespace json = support::json;
  json::Value::Object members;
  members.push_back(json::Member{"event", json::Value(std::string(event)), {}});
  members.push_back(json::Member{"payload", json::from_nlohmann(payload), {}});
  std::string text;
  json::write_value(text, json::Value(std::move(members)), json::WriteOptions{json::MemberOrder::document});
  if (!support::text::is_valid_utf8(text)) {
    if (error) *error = "a text in it is not UTF-8";
    return std::nullopt;
  }
  return text;
}

bool same_secret(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

// The path the page lives under, "/s/<32 hex digits>/", and the only path its cookie is sent to.
// A browser sends a cookie to every port of the host, so a cookie for "/" would reach any other
// local service the browser visits; one for a path that cannot be guessed reaches only the bridge.
// Made from the token, so that the program a restart starts serves the open page at the same path.
std::string page_prefix(std::string_view token) {
  constexpr std::string_view label = "korvel bridge page path\n";
  std::string input(label);
  input += token;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "/s/" + support::lower_hex(std::span<const unsigned char>(digest.data(), 16)) + "/";
}

// Host must name the bridge: 127.0.0.1 or localhost, at its own port.
bool host_is_own(std::string_view host, std::uint16_t port) {
  const std::string suffix = fmt::format(":{}", port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || support::text::iequals(name, "localhost");
}

bool origin_is_own(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !support::text::iequals(origin.substr(0, scheme.size()), scheme)) {
    return false;
  }
  return host_is_own(origin.substr(scheme.size()), port);
}

// The value of `name` among the request's cookies, if it has one.
std::optional<std::string_view> find_cookie(const http::Request& request, std::string_view name) {
  for (std::string_view header : request.headers.all("Cookie")) {
    while (!header.empty()) {
      const std::size_t end = header.find(';');
      std::string_view pair = header.substr(0, end);
      header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
  }
  return std::nullopt;
}

// The value of the query parameter `name`, percent-decoded.
std::optional<std::string> find_query(std::string_view target, std::string_view name) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : http::percent_decode(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::string content_security_policy(const State& state) {
  std::string policy = "default-src 'self'; script-src 'self'";
  for (const std::string& hash : state.options.script_hashes) policy += " " + hash;
  std::optional<std::uint16_t> frame_port;
  if (state.options.main_server_port) frame_port = state.options.main_server_port();
  if (frame_port) {
    policy += fmt::format("; frame-src http://127.0.0.1:{0} http://localhost:{0}", *frame_port);
  } else {
    policy += "; frame-src 'none'";
  }
  policy += "; frame-ancestors 'none'";
  return policy;
}

http::Response forbidden() { return http::Response::empty(403); }

awaitable<void> write_events(http::WebSocket socket, std::shared_ptr<Page> page) {
  for (;;) {
    std::optional<std::string> text = co_await page->queue.receive();
    if (!text) break;
    const std::size_t size = text->size();
    const bool sent = co_await socket.send_text(std::move(*text));
    page->taken(size);
    if (!sent) break;
  }
}

// One /events socket's place in the fan-out. It is taken before the switch is answered, so that an
// emit after the page has its socket always reaches it, and given back when the session ends or,
// when the switch never completed, when the session is dropped unrun.
struct Registration {
  Registration(std::shared_ptr<State> state, std::uint64_t id, std::shared_ptr<Page> page)
      : state(std::move(state)), id(id), page(std::move(page)) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    {
      std::lock_guard lock(state->mutex);
      state->sockets.erase(id);
    }
    page->queue.close();
  }

  std::shared_ptr<State> state;
  std::uint64_t id;
  std::shared_ptr<Page> page;
};

// Nothing once the bridge has stopped. The standing events are queued once the page is in the
// fan-out, so that one settled or made meanwhile is never missed.
std::shared_ptr<Registration> register_socket(const std::shared_ptr<State>& state) {
  auto page = std::make_shared<Page>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopped) return nullptr;
    id = state->next_socket++;
    state->sockets.emplace(id, page);
  }
  auto registration = std::make_shared<Registration>(state, id, page);
  if (state->options.standing) {
    for (const shell::Emitter::Event& event : state->options.standing()) {
      std::optional<std::string> text = event_text(event.name, event.payload, nullptr);
      if (!text) continue;
      if (!page->offer(std::move(*text), state->options.page_limits)) {
        drop_lagging({page});
        break;
      }
    }
  }
  return registration;
}

awaitable<void> events_session(std::shared_ptr<Registration> registration, http::WebSocket socket) {
  const std::shared_ptr<Page>& page = registration->page;
  socket.limit_send_buffer(page_send_buffer);
  {
    std::lock_guard lock(page->mutex);
    if (!page->dropped) page->socket = socket;
  }
  if (page->queue.is_closed()) {
    socket.abort();
    co_return;
  }
  support::async::spawn_detached(socket.executor(), write_events(socket, page), "bridge events writer");
  // The page sends nothing on this socket; reading only notices its end.
  for (;;) {
    http::WebSocket::Frame frame = co_await socket.read();
    if (frame.kind == http::WebSocket::FrameKind::closed || frame.kind == http::WebSocket::FrameKind::failed) break;
  }
  {
    std::lock_guard lock(page->mutex);
    page->socket.reset();
  }
  // The page leaves the count before the socket's last handle goes: the server's stop waits for
  // that handle, and the bridge's stop then finds no page left.
  registration.reset();
}

class Service final : public http::HttpService {
 public:
  explicit Service(std::shared_ptr<State> state) : state_(std::move(state)) {}

  awaitable<http::Reply> handle(http::Request& request) override {
    std::variant<http::Response, http::Upgrade> reply = co_await route(request);
    if (auto* response = std::get_if<http::Response>(&reply)) {
      if (!response->headers.contains("Content-Security-Policy")) {
        response->headers.set("Content-Security-Policy", content_security_policy(*state_));
      }
    }
    co_return reply;
  }

 private:
  awaitable<http::Reply> route(http::Request& request) {
    const State& state = *state_;
    const std::optional<std::string_view> host = request.headers.find("Host");
    if (!host || !host_is_own(*host, state.port)) co_return forbidden();
    const std::optional<std::string_view> origin = request.headers.find("Origin");
    if (origin && !origin_is_own(*origin, state.port)) co_return forbidden();

    std::string path(request.path());
    if (path == "/" && request.method == "GET") {
      if (std::optional<std::string> presented = find_query(request.target, "t")) {
        if (!same_secret(*presented, state.token)) co_return forbidden();
        // The screen the page opens on travels as the address's fragment, which a refresh to the
        // bare prefix would drop.
        const std::optional<std::string> screen = find_query(request.target, "s");
        const std::string next = screen && shell::handover_screen_allowed(*screen) ? state.prefix + "#" + *screen
                                                                                    : state.prefix;
        // The browser arrives here from the launch file, a navigation from another site, and would
        // not send a SameSite=Strict cookie along an HTTP redirect of it. The page moves on itself,
        // so that the request for the prefix comes from the bridge's own page and carries the cookie.
        http::Response redirect = http::Response::with_body(
            200, "text/html; charset=utf-8",
            fmt::format("<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                        "content=\"0; url={0}\">"
                        // Named, so that the browser does not look for a site icon at the root, which
                        // it asks without the cookie.
                        "<link rel=\"icon\" href=\"{1}favicon.svg\" type=\"image/svg+xml\">"
                        "<title>Korvel</title></head><body><a href=\"{0}\">Open Korvel</a></body></html>\n",
                        next, state.prefix));
        redirect.headers.set("Set-Cookie", fmt::format("{}={}; Path={}; HttpOnly; SameSite=Strict",
                                                       state.cookie_name(), state.token, state.prefix));
        redirect.headers.set("Cache-Control", "no-store");
        co_return redirect;
      }
    }
    const std::optional<std::string_view> cookie = find_cookie(request, state.cookie_name());
    if (!cookie || !same_secret(*cookie, state.token)) co_return forbidden();
    // The page's routes are served below its prefix, where its browser sends the cookie, and at the
    // root too for a client that sends the cookie itself: a browser sends none there. A path below
    // "/s/" names the prefix or is refused, so that no guess at it is served.
    if (path.starts_with("/s/")) {
      if (path.size() < state.prefix.size() ||
          !same_secret(std::string_view(path).substr(0, state.prefix.size()), state.prefix)) {
        co_return forbidden();
      }
      path.erase(0, state.prefix.size() - 1);
    }

    if (path == "/invoke") {
      if (!origin) co_return forbidden();
      co_return co_await invoke(request);
    }
    if (path == "/events") {
      if (!origin) co_return forbidden();
      if (std::optional<http::Response> refusal = http::check_upgrade_request(request)) co_return *refusal;
      std::shared_ptr<Registration> registration = register_socket(state_);
      if (!registration) co_return http::Response::empty(503);
      http::Upgrade upgrade;
      // Moved into the session, which alone holds it from then on.
      upgrade.session = [registration](http::WebSocket socket) mutable {
        return events_session(std::move(registration), std::move(socket));
      };
      co_return upgrade;
    }
    if (!http::is_get_or_head(request.method)) co_return http::method_not_allowed_get_head();

    if (path.starts_with("/asset/")) co_return serve_file_below(request, path.substr(6));
    for (const auto& [name, responder] : state.options.schemes) {
      const std::string prefix = "/" + name + "/";
      if (!path.starts_with(prefix)) continue;
      co_return co_await scheme(responder, path.substr(prefix.size() - 1));
    }
    co_return serve_asset(request, path == "/" ? state.options.start_page : path);
  }

  awaitable<http::Response> invoke(const http::Request& request) {
    if (request.method != "POST") {
      http::Response refusal = http::Response::empty(405);
      refusal.headers.set("Allow", "POST");
      co_return refusal;
    }
    if (request.body_status != http::BodyStatus::complete) co_return http::Response::text(400, "unreadable body");
    // Read by the strict reader, which takes a long string in one piece: a large value (a variable's
    // text) costs a copy, not a pass per character. The call is copied and converted by recursive
    // code further on: a body nested deeper than any command's arguments is refused while reading.
    support::json::ParseOptions reading;
    reading.max_depth = max_call_depth;
    reading.max_size = request.body.size();
    const std::expected<support::json::Value, support::json::ParseError> call =
        support::json::parse(request.body, reading);
    if (!call && call.error().message == "recursion limit exceeded") {
      co_return http::Response::text(400, "the body nests too deeply");
    }
    if (!call || !call->is_object()) co_return http::Response::text(400, "the body must be a JSON object");
    // Of a member given twice, the last one counts.
    const support::json::Value* cmd = nullptr;
    const support::json::Value* sent_args = nullptr;
    for (const support::json::Member& member : call->object()) {
      if (member.key == "cmd") cmd = &member.value;
      if (member.key == "args") sent_args = &member.value;
    }
    if (cmd == nullptr || !cmd->is_string()) co_return http::Response::text(400, "missing string member \"cmd\"");
    if (!state_->options.invoke) co_return http::Response::text(503, "no command handler");
    std::optional<std::string> envelope;
    try {
      std::string name = cmd->string();
      domain::JsonValue args = sent_args != nullptr ? support::json::to_nlohmann(*sent_args) : domain::JsonValue();
      boost::asio::awaitable<std::string> running = state_->options.invoke(std::move(name), std::move(args));
      envelope.emplace(co_await std::move(running));
    } catch (const std::exception& e) {
      KLOG(error, bridge_log, "Front-end command failed", {{"error", std::string(e.what())}});
    }
    if (!envelope) co_return http::Response::empty(500);
    co_return http::Response::json(200, std::move(*envelope));
  }

  awaitable<http::Response> scheme(const SchemeResponder& responder, std::string path) {
    std::optional<SchemeResponse> answer;
    try {
      boost::asio::awaitable<SchemeResponse> call = responder(std::move(path));
      answer.emplace(co_await std::move(call));
    } catch (const std::exception& e) {
      KLOG(error, bridge_log, "Scheme responder failed", {{"error", std::string(e.what())}});
    }
    if (!answer) co_return http::Response::empty(500);
    http::Response response = http::Response::empty(answer->status);
    for (const auto& [name, value] : answer->headers) response.headers.add(name, value);
    response.body = std::move(answer->body);
    co_return response;
  }

  http::Response serve_file_below(const http::Request& request, std::string_view relative) const {
    const std::filesystem::path& root = state_->options.files_dir;
    if (root.empty()) return http::Response::empty(404);
    std::optional<http::Resolved> resolved = http::resolve_inside(root, relative);
    if (!resolved || resolved->trailing_slash) return http::Response::empty(404);
    return http::serve_file(request, resolved->path);
  }

  http::Response serve_asset(const http::Request& request, const std::string& key) const {
    std::optional<std::string> bytes;
    if (state_->options.assets) bytes = state_->options.assets(key);
    if (!bytes) return http::Response::empty(404);
    http::Response response = http::Response::with_body(200, http::content_type_for(key), std::move(*bytes));
    if (request.method == "HEAD") {
      response.head_length = response.body.size();
      response.body.clear();
    }
    return response;
  }

  std::shared_ptr<State> state_;
};

}  // namespace

struct Bridge::Impl {
  std::shared_ptr<State> state;
  std::optional<http::HttpServer> server;
  std::mutex mutex;  // guards the members below
  std::optional<support::async::OneShotSender<std::monostate>> stop_sender;
  std::vector<std::filesystem::path> launch_files;  // removed at the stop: their token is spent
  // A second descriptor of the listening socket, kept for a handover; closed at the stop unless
  // handed over.
  int kept_listener = -1;
  bool handed_over = false;
  support::async::Notify ended;
  std::atomic<bool> serving_ended{false};
};

namespace {

// A new socket listening on 127.0.0.1 at a port the system picks.
std::expected<int, std::string> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

bool is_token(std::string_view text) {
  if (text.size() != token_bytes * 2) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the descriptor is a socket listening on 127.0.0.1.
bool is_loopback_listener(int fd) {
  int accepting = 0;
  socklen_t length = sizeof(accepting);
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || accepting == 0) return false;
  sockaddr_in address{};
  length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.sin_family == AF_INET && address.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

awaitable<void> serve(std::shared_ptr<Bridge::Impl> impl, http::StopSignal stop) {
  std::optional<std::string> failure = co_await impl->server->serve(std::move(stop));
  if (failure) KLOG(error, bridge_log, "Front-end bridge stopped accepting", {{"error", *failure}});
  impl->serving_ended = true;
  impl->ended.notify_waiters();
}

}  // namespace

std::string envelope_text(const domain::JsonValue& envelope) {
  return envelope.dump(-1, ' ', false, domain::JsonValue::error_handler_t::replace);
}

std::expected<Bridge, std::string> Bridge::start(const asio::any_io_executor& executor, BridgeOptions options) {
  auto state = std::make_shared<State>();
  std::optional<Handover> handover = std::move(options.handover);
  options.handover.reset();
  state->options = std::move(options);
  if (handover && (!is_token(handover->token) || !is_loopback_listener(handover->listener))) {
    KLOG(warn, bridge_log, "The front-end bridge handed over is unusable; opening a new one");
    ::close(handover->listener);
    handover.reset();
  }
  int listener = -1;
  if (handover) {
    listener = handover->listener;
    state->token = handover->token;
  } else {
    std::array<unsigned char, token_bytes> secret{};
    support::random_bytes(secret);
    state->token = support::lower_hex(secret);
    auto opened = listen_on_loopback();
    if (!opened) return std::unexpected(opened.error());
    listener = *opened;
  }
  state->prefix = page_prefix(state->token);
  const int kept = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    const std::string error = std::strerror(errno);
    ::close(listener);
    return std::unexpected(error);
  }

  // The limits of the main server: the bridge is on loopback, but any program of this machine can
  // open connections to it.
  http::ServeOptions serve_options;
  serve_options.head_timeout = http::request_head_timeout;
  serve_options.idle_timeout = http::keep_alive_idle_timeout;
  serve_options.caps = http::ConnectionCaps{};
  auto bound = http::HttpServer::adopt(executor, listener, std::make_shared<Service>(state), serve_options);
  if (!bound) {
    ::close(kept);
    return std::unexpected(bound.error().message());
  }
  state->port = bound->port();

  auto impl = std::make_shared<Impl>();
  impl->state = state;
  impl->server.emplace(std::move(*bound));
  impl->kept_listener = kept;
  auto [stop_sender, stop_receiver] = support::async::make_oneshot<std::monostate>();
  impl->stop_sender.emplace(std::move(stop_sender));
  support::async::spawn_detached(executor, serve(impl, std::move(stop_receiver)), "front-end bridge");
  return Bridge(std::move(impl));
}

std::uint16_t Bridge::port() const { return impl_->state->port; }

std::string Bridge::address() const { return fmt::format("http://127.0.0.1:{}/", impl_->state->port); }

std::string Bridge::launch_url(std::string_view screen) const {
  std::string url = fmt::format("http://127.0.0.1:{}/?t={}", impl_->state->port, impl_->state->token);
  if (shell::handover_screen_allowed(screen)) url += fmt::format("&s={}", screen);
  return url;
}

std::expected<void, std::string> Bridge::emit(std::string_view event, const domain::JsonValue& payload) const {
  if (event.empty()) return std::unexpected(std::string("an event needs a name"));
  std::string error;
  std::optional<std::string> text = event_text(event, payload, &error);
  if (!text) return std::unexpected(fmt::format("the payload of {} cannot be written: {}", event, error));
  State& state = *impl_->state;
  std::vector<std::shared_ptr<Page>> lagging;
  {
    std::lock_guard lock(state.mutex);
    if (state.stopped) return std::unexpected(std::string("the front-end bridge has stopped"));
    lagging = offer_all_locked(state, *text);
  }
  drop_lagging(lagging);
  return {};
}

std::expected<Handover, std::string> Bridge::hand_over() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->kept_listener < 0) return std::unexpected(std::string("the front-end bridge has stopped"));
  impl_->handed_over = true;
  return Handover{impl_->kept_listener, impl_->state->token, {}};
}

std::size_t Bridge::pages() const {
  State& state = *impl_->state;
  std::lock_guard lock(state.mutex);
  return state.sockets.size();
}

std::expected<void, std::string> Bridge::write_launch_file(const std::filesystem::path& path) const {
  const std::string url = launch_url();
  const std::string page = fmt::format(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"0; url={0}\"><title>Korvel</title></head>"
      "<body><a href=\"{0}\">Open Korvel</a></body></html>\n",
      url);
  std::array<unsigned char, 8> suffix{};
  support::random_bytes(suffix);
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + support::lower_hex(suffix);
  const auto failure = [&](std::string_view what) {
    const std::string text = fmt::format("{} {}: {}", what, temporary.string(), std::strerror(errno));
    ::unlink(temporary.c_str());
    return std::unexpected(text);
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", temporary.string(), std::strerror(errno)));
  std::size_t written = 0;
  while (written < page.size()) {
    const ssize_t n = ::write(fd, page.data() + written, page.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failure("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  // Not flushed to the disk: the file is removed when the program stops, and a file left by a crash
  // names a bridge that is gone, so there is nothing for the flush to keep. The rename alone lets no
  // reader open a part of it.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return failure("cannot finish");
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failure("cannot rename");
  std::lock_guard lock(impl_->mutex);
  impl_->launch_files.push_back(path);
  return {};
}

awaitable<void> Bridge::stop() const {
  std::optional<support::async::OneShotSender<std::monostate>> sender;
  std::vector<std::filesystem::path> launch_files;
  {
    std::lock_guard lock(impl_->mutex);
    sender.swap(impl_->stop_sender);
    // Handed over, the token lives on in the program that takes the bridge over, which writes it
    // into the same launch file again.
    if (!impl_->handed_over) {
      launch_files.swap(impl_->launch_files);
      if (impl_->kept_listener >= 0) ::close(impl_->kept_listener);
      impl_->kept_listener = -1;
    }
  }
  for (const std::filesystem::path& file : launch_files) ::unlink(file.c_str());
  {
    std::lock_guard lock(impl_->state->mutex);
    impl_->state->stopped = true;
    for (const auto& [id, page] : impl_->state->sockets) page->queue.close();
  }
  if (sender) sender->send(std::monostate{});
  auto notified = impl_->ended.prepare();
  if (!impl_->serving_ended) co_await notified.wait();
}

}  // namespace korvel::shell::bridge
