/*
 * Accepts TCP connections and runs each one as a coroutine on a strand of its own, speaking HTTP
 * through Beast until the connection ends or becomes a WebSocket. bind or adopt prepares the
 * listening socket, and serve runs the accept loop, which takes a Slot when connections are capped
 * and spawns run_connection. That coroutine reads a request, asks the HttpService for a Reply, and
 * writes the answer or starts the upgrade. Impl is shared by these coroutines, and its tracker
 * carries the shutdown: accepting ends, connections are asked to go, and those still there after
 * the grace time are forced.
 */
#include "http/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/tracker.hpp"
#include "http/websocket_impl.hpp"
#include "support/async/spawn.hpp"
#include "support/async/strand.hpp"
#include "support/log/limit.hpp"
#include "support/log/log.hpp"

namespace korvel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint32_t header_limit = 64 * 1024;
constexpr std::size_t websocket_buffer_bytes = 128 * 1024;
constexpr std::chrono::seconds websocket_close_timeout{5};

}  // namespace

struct HttpServer::Impl {
  Impl(asio::any_io_executor executor, std::shared_ptr<HttpService> service, ServeOptions options)
      : executor(executor), acceptor(executor), service(std::move(service)), options(options) {
    if (options.caps) counter = ConnectionCounter::create(*options.caps);
  }

  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  std::shared_ptr<HttpService> service;
  ServeOptions options;
  std::shared_ptr<ConnectionTracker> tracker = std::make_shared<ConnectionTracker>();
  std::shared_ptr<ConnectionCounter> counter;  // when the connections are capped
  // Which of the connection executors the next connection goes to; taken by every accept loop.
  std::atomic<std::size_t> next_connection_executor = 0;

  // Where the next accepted connection runs: the next of the connection executors in turn, or the
  // server's own.
  const asio::any_io_executor& connection_executor() {
    const auto& executors = options.connection_executors;
    if (executors.empty()) return executor;
    // The counter only has to hand out distinct turns, so relaxed order is enough. With 3
    // executors, turns 0, 1, 2, 3 go to executors 0, 1, 2, 0.
    return executors[next_connection_executor.fetch_add(1, std::memory_order_relaxed) % executors.size()];
  }
};

namespace {

using Shared = std::shared_ptr<HttpServer::Impl>;

// What the shutdown hooks of one HTTP connection reach; touched on the connection's strand only.
struct ConnectionState {
  beast::tcp_stream* stream = nullptr;          // while HTTP is spoken
  std::shared_ptr<WebSocket::Impl> websocket;  // while the WebSocket handshake runs
  bool idle = false;                           // waiting for the next request
  bool stopping = false;
};

// Errors after which accept_loop pauses and tries again. Any other accept error, apart from the
// abort of a stop, ends the loop and becomes the text that serve returns.
bool is_transient_accept_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::interrupted ||
         ec == asio::error::try_again || ec == asio::error::would_block;
}

// Errors after which nobody is left to read an answer, so run_connection ends without writing one.
// Other read errors still get a status or are passed to the handler.
bool is_connection_gone(const error_code& ec) {
  // A timed-out stream has closed its socket already.
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

Peer to_peer(const tcp::endpoint& endpoint) {
  return Peer{endpoint.address().to_string(), endpoint.port()};
}

// Copies the head only. The body is filled in by run_connection once it has been read, and
// repeated header fields are kept because each is added separately.
Request to_request(const bhttp::request<bhttp::string_body>& message, Peer peer) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = message.version();
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.peer = std::move(peer);
  return request;
}

template <class Body>
void fill_header(bhttp::response<Body>& message, const Response& response, const Request& request,
                 bool keep_alive) {
  // The version is set before keep_alive, since Beast chooses the Connection field by it: HTTP/1.0
  // has to ask for persistence, while HTTP/1.1 has to ask for the close.
  message.version(request.version == 10 ? 10 : 11);
  message.result(response.status);
  // insert keeps earlier fields of the same name, so several Set-Cookie fields all reach the peer;
  // set would leave only the last.
  for (const auto& [name, value] : response.headers.fields()) message.insert(name, value);
  message.keep_alive(keep_alive);
}

// Writes the answer; false when the connection failed.
asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response response, const Request& request,
                                     bool keep_alive) {
  const bool head = request.method == "HEAD";
  if (response.file && !head) {
    bhttp::response<bhttp::file_body> message;
    fill_header(message, response, request, keep_alive);
    beast::file_posix file;
    // Beast's file object closes its descriptor when it is destroyed. It gets a duplicate, so that
    // OpenFile still owns and closes its own.
    file.native_handle(::fcntl(response.file->fd(), F_DUPFD_CLOEXEC, 0));
    error_code ec;
    message.body().reset(std::move(file), ec);
    if (ec) co_return false;
    message.prepare_payload();
    message.keep_alive(keep_alive);
    auto [write_error, written] = co_await bhttp::async_write(stream, message, use_tuple);
    (void)written;
    co_return !write_error;
  }
  bhttp::response<bhttp::string_body> message;
  fill_header(message, response, request, keep_alive);
  // A length given by the handler wins. Otherwise a HEAD answer takes its length from the file or
  // body that is left out: a body of 120 bytes gives Content-Length 120 with nothing after the
  // head.
  if (response.head_length) {
    message.content_length(*response.head_length);
  } else if (head) {
    message.content_length(response.file ? response.file->size() : response.body.size());
  } else {
    message.body() = std::move(response.body);
    message.prepare_payload();
    message.keep_alive(keep_alive);
  }
  auto [write_error, written] = co_await bhttp::async_write(stream, message, use_tuple);
  (void)written;
  co_return !write_error;
}

// Answers a head that could not be parsed, when there is no Request to take a version from. The
// write result is ignored because the caller closes the connection either way.
asio::awaitable<void> write_plain(beast::tcp_stream& stream, unsigned status) {
  bhttp::response<bhttp::string_body> message;
  message.version(11);
  message.result(status);
  message.keep_alive(false);
  message.prepare_payload();
  co_await bhttp::async_write(stream, message, use_tuple);
}

// Nothing is returned when the handler throws a standard exception; run_connection turns that into
// a 500, so one failed request does not end the connection by itself.
asio::awaitable<std::optional<Reply>> call_service(const Shared& shared, Request& request) {
  std::optional<Reply> reply;
  try {
    reply.emplace(co_await shared->service->handle(request));
  } catch (const std::exception& e) {
    KLOG(error, "server::http", "Request handler failed", {{"error", std::string(e.what())}});
  }
  co_return reply;
}

void configure_websocket(WebSocket::Impl::Stream& ws, const std::string& subprotocol,
                         std::size_t message_limit) {
  // The WebSocket stream has its own timeouts, and Beast requires the timer of the TCP stream
  // below it to be off while they are in use.
  beast::get_lowest_layer(ws).expires_never();
  ws.read_message_max(message_limit);
  ws.write_buffer_bytes(websocket_buffer_bytes);
  ws.auto_fragment(false);
  websocket::stream_base::timeout timeouts{};
  // In Beast this limit covers the closing handshake as well as the opening one. Idle sessions
  // have no limit here, and no pings are sent by the stream itself.
  timeouts.handshake_timeout = websocket_close_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  // The stream keeps this callback and calls it while it builds the handshake response, so the
  // subprotocol is captured by copy.
  ws.set_option(websocket::stream_base::decorator([subprotocol](websocket::response_type& res) {
    res.erase(bhttp::field::server);
    if (!subprotocol.empty()) res.set(bhttp::field::sec_websocket_protocol, subprotocol);
  }));
}

// Waits for the first byte of the next request on a keep-alive connection; false when none came in
// time or the connection ended.
asio::awaitable<bool> wait_for_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            std::chrono::milliseconds limit) {
  stream.expires_after(limit);
  // The bytes land in the buffer that the parser reads next, so the start of the request is not
  // lost. Waiting here separately lets an idle connection have its own limit, with the head limit
  // starting only once something has arrived.
  auto [read_error, read] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
  buffer.commit(read);
  co_return !read_error;
}

asio::awaitable<void> run_connection(Shared shared, tcp::socket socket, Peer peer,
                                     std::optional<ConnectionCounter::Slot> slot) {
  // `slot` is held until the connection ends, WebSocket included.
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const asio::any_io_executor strand = socket.get_executor();
  beast::tcp_stream stream(std::move(socket));

  auto state = std::make_shared<ConnectionState>();
  // This points at a local of the coroutine. The state is declared after the stream and so
  // destroyed before it, and hooks run on the same strand, so none of them can see a dead stream.
  state->stream = &stream;
  std::weak_ptr<ConnectionState> weak = state;
  // Both hooks post to the strand because shutdown runs on another one. go_away cancels only a
  // connection waiting for a request and lets a busy one finish its answer, while force closes
  // whichever of the two protocols is active.
  ConnectionTracker::Token token = shared->tracker->add(ConnectionTracker::Hooks{
      .go_away =
          [strand, weak] {
            asio::post(strand, [weak] {
              auto s = weak.lock();
              if (!s) return;
              s->stopping = true;
              if (s->idle && s->stream) s->stream->cancel();
            });
          },
      .force =
          [strand, weak] {
            asio::post(strand, [weak] {
              auto s = weak.lock();
              if (!s) return;
              if (s->stream) s->stream->close();
              if (s->websocket) s->websocket->force();
            });
          },
  });
  if (slot) {
    // Room for a newer connection: only a connection still speaking HTTP can be made to go.
    slot->on_evict([strand, weak] {
      asio::post(strand, [weak] {
        auto s = weak.lock();
        if (s && s->stream) s->stream->close();
      });
    });
  }
  const auto waiting = [&slot](bool now) {
    if (slot) slot->waiting(now);
  };

  const ServeOptions& options = shared->options;
  // Lives across requests, because one read may bring the start of the next request along with the
  // current one.
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    // Nothing suspends between this check and setting idle, so a go_away hook either has been
    // noticed here or finds the connection idle and cancels its read.
    if (state->stopping) break;
    // A Beast parser handles a single message, so each request needs a new one.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(header_limit);
    parser.body_limit(boost::none);  // checked below, once the route could be known
    state->idle = true;
    waiting(true);
    // Bytes left in the buffer mean that the next request has already begun, so there is nothing
    // to wait for. The first request skips this too and is held to the head limit from the start.
    if (!first && buffer.size() == 0 && options.idle_timeout) {
      const bool next = co_await wait_for_next_request(stream, buffer, *options.idle_timeout);
      if (!next) break;
    }
    if (options.head_timeout) stream.expires_after(*options.head_timeout);
    auto [read_error, header_bytes] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
    (void)header_bytes;
    // The deadline belongs to the stream, not to one read; left in place, it would also cut off
    // the body and the answer.
    stream.expires_never();
    state->idle = false;
    waiting(false);
    if (read_error) {
      if (!is_connection_gone(read_error)) {
        co_await write_plain(stream, read_error == bhttp::error::header_limit ? 431 : 400);
      }
      break;
    }

    Request request = to_request(parser.get(), peer);
    bool keep_alive = parser.get().keep_alive();
    // The parser is already done after the head when the request carries no body.
    if (!parser.is_done()) {
      const auto length = parser.content_length();
      // With a limit of 1000, a declared 1001 is refused here without reading, while 1000 passes.
      // The handler still runs and sees the body status, but the unread bytes make the connection
      // unusable for another request.
      if (length && *length > shared->options.body_limit) {
        request.body_status = BodyStatus::too_large;
        request.body_error = "length limit exceeded";
        keep_alive = false;
      } else {
        // A client that sent this field may hold its body back until it gets the interim answer,
        // so it goes out before the read. A body declared too long gets the final answer instead.
        if (auto expect = request.headers.find("Expect"); expect && iequals(*expect, "100-continue")) {
          bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, 11};
          co_await bhttp::async_write(stream, proceed, use_tuple);
        }
        // Still needed after the length check: a chunked body declares no length, so the parser
        // has to stop it while it is being read.
        parser.body_limit(shared->options.body_limit);
        auto [body_error, body_bytes] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
        (void)body_bytes;
        if (body_error == bhttp::error::body_limit) {
          request.body_status = BodyStatus::too_large;
          request.body_error = "length limit exceeded";
          keep_alive = false;
        } else if (body_error && is_connection_gone(body_error)) {
          break;
        } else if (body_error) {
          request.body_status = BodyStatus::unreadable;
          request.body_error = body_error.message();
          // After broken framing the start of the next request cannot be found, so the connection
          // ends with this answer.
          keep_alive = false;
        } else {
          request.body = std::move(parser.get().body());
        }
      }
    }

    std::optional<Reply> reply = co_await call_service(shared, request);
    if (!reply) reply.emplace(Response::empty(500));

    if (auto* upgrade = std::get_if<Upgrade>(&*reply)) {
      // Marked before the handshake, which suspends, so that the counter cannot choose this
      // connection as a victim meanwhile.
      if (slot) slot->upgraded();
      std::string subprotocol = upgrade->subprotocol.value_or(std::string());
      auto websocket = std::make_shared<WebSocket::Impl>(WebSocket::Impl::Stream(std::move(stream)),
                                                         peer, subprotocol);
      // The stream has just been moved from. The hooks must stop using it before the next
      // suspension, and force reaches the WebSocket instead.
      state->stream = nullptr;
      state->websocket = websocket;
      configure_websocket(websocket->ws, subprotocol, upgrade->message_limit);
      auto [accept_error] = co_await websocket->ws.async_accept(parser.release(), use_tuple);
      state->websocket.reset();
      if (accept_error) co_return;  // the peer went away before the switch completed
      // From here on the WebSocket answers the shutdown itself.
      websocket->track(*shared->tracker);
      // Released only after the WebSocket has been given the tracker, so that the shutdown does
      // not lose sight of the connection between the two.
      token.release();
      // The session is moved out first because upgrade points into reply. Resetting reply then
      // frees it before a session that may last for hours.
      auto session = std::move(upgrade->session);
      reply.reset();
      if (session) co_await session(WebSocket(std::move(websocket)));
      co_return;
    }

    // Read again here because a go_away hook may have run while the handler was working; the
    // answer then tells the peer that the connection closes.
    keep_alive = keep_alive && !state->stopping;
    const bool written = co_await write_response(stream, std::move(std::get<Response>(*reply)), request, keep_alive);
    if (!written || !keep_alive) break;
  }
  // Ends only the sending side, so the peer sees the end of the stream after the last answer. An
  // error from a socket that is closed already is ignored.
  if (state->stream) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// The next connection on `acceptor`, its socket close-on-exec from the accept on: Asio's own accept
// leaves it open across an exec until it is marked, and a process started meanwhile (the window's
// web view starts its helpers from another thread, passing them every descriptor it has) would hold
// the connection open. The connection's executor is dealt once it is accepted, so that the turns
// stay in order with several accept loops.
asio::awaitable<std::tuple<error_code, tcp::socket>> accept_closed_on_exec(const Shared& shared,
                                                                           tcp::acceptor& acceptor) {
  for (;;) {
    // Trying before waiting lets a burst be accepted without a wait for each connection. The
    // acceptor must be non-blocking, or this call would hold up the whole thread; bind, adopt and
    // the duplicated listener all see to that.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      tcp::socket socket(support::async::new_strand(shared->connection_executor()));
      error_code ec;
      socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
      if (ec) ::close(fd);
      co_return std::tuple{ec, std::move(socket)};
    }
    const error_code failed(errno, asio::error::get_system_category());
    if (failed != asio::error::would_block && failed != asio::error::try_again && failed != asio::error::interrupted) {
      co_return std::tuple{failed, tcp::socket(acceptor.get_executor())};
    }
    if (failed == asio::error::interrupted) continue;
    auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
    if (waited) co_return std::tuple{waited, tcp::socket(acceptor.get_executor())};
  }
}

// Returns nothing when it was stopped and the error text when accepting failed for good.
asio::awaitable<std::optional<std::string>> accept_loop(Shared shared, tcp::acceptor& acceptor) {
  for (;;) {
    if (!acceptor.is_open()) co_return std::nullopt;  // closed under a pause
    auto [ec, socket] = co_await accept_closed_on_exec(shared, acceptor);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return std::nullopt;
      if (!is_transient_accept_error(ec)) co_return ec.message();
      // Out of descriptors or buffers: give the system a moment before accepting again.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(200));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    error_code endpoint_error;
    const tcp::endpoint remote = socket.remote_endpoint(endpoint_error);
    if (endpoint_error) continue;  // gone already
    Peer peer = to_peer(remote);
    std::optional<ConnectionCounter::Slot> slot;
    if (shared->counter) {
      ConnectionCounter::Taken taken = shared->counter->take(peer.address);
      if (!taken.slot) {
        // A refused peer gets no HTTP answer; its socket is simply closed and the loop goes on.
        socket.close(endpoint_error);
        // One line a second for the whole server, however many are refused.
        KLOG_LIMITED("", warn, "server::http", "Connection refused",
                     {{"peer", peer.to_string()}, {"reason", refusal_text(taken.refusal)}});
        continue;
      }
      slot = std::move(taken.slot);
    }
    // Read before the call below, because arguments are evaluated in no fixed order and the socket
    // may have been moved already.
    const asio::any_io_executor connection_executor = socket.get_executor();
    support::async::spawn_detached(connection_executor,
                                   run_connection(shared, std::move(socket), std::move(peer), std::move(slot)),
                                   "http connection");
  }
}

asio::awaitable<void> wait_for_stop(StopSignal stop) { co_await stop.receive(); }

// The accept loop on a listener of its own: what it ended with, then that its listener is closed.
asio::awaitable<void> accept_until_closed(Shared shared, std::shared_ptr<tcp::acceptor> listener,
                                          support::async::OneShotSender<std::optional<std::string>> ended,
                                          support::async::OneShotSender<std::monostate> closed) {
  std::optional<std::string> outcome;
  try {
    outcome = co_await accept_loop(shared, *listener);
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  error_code ignored;
  listener->close(ignored);
  (void)ended.send(std::move(outcome));
  (void)closed.send(std::monostate{});
}

// Accepts on the first connection executor, with a listener of its own over the bound socket (a
// duplicate of its descriptor), until `stop` or an accept error, and deals the connections over all
// of them in turn. So no accept waits for the work of the server's own executor. One loop, not one
// on every connection executor: listeners on every executor were each woken by every new
// connection, and during a burst of devices those wake-ups and the accepts that found nothing took
// the time of the connections already there.
asio::awaitable<std::optional<std::string>> accept_on_connection_executor(Shared shared, StopSignal stop) {
  error_code ec;
  const tcp::endpoint bound = shared->acceptor.local_endpoint(ec);
  if (ec) co_return ec.message();
  auto listener = std::make_shared<tcp::acceptor>(support::async::new_strand(shared->options.connection_executors.front()));
  // The shared acceptor keeps its own descriptor, and each of the two closes only the one it
  // holds.
  const int fd = ::fcntl(shared->acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) co_return error_code(errno, asio::error::get_system_category()).message();
  listener->assign(bound.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return ec.message();
  }
  // The listener owns the duplicate from here on, and closes it when it fails.
  listener->non_blocking(true, ec);
  if (ec) co_return ec.message();

  auto [ended_sender, ended] = support::async::make_oneshot<std::optional<std::string>>();
  auto [closed_sender, closed] = support::async::make_oneshot<std::monostate>();
  support::async::spawn_detached(listener->get_executor(),
                                 accept_until_closed(shared, listener, std::move(ended_sender), std::move(closed_sender)),
                                 "http accept");
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (ended.receive() || wait_for_stop(std::move(stop)));
  // An acceptor must not be used from two threads at once, so the close is posted to its strand.
  // It ends a pending wait with an abort, and a loop in its pause finds the listener closed
  // afterwards.
  asio::post(listener->get_executor(), [listener] {
    error_code ignored;
    listener->close(ignored);
  });
  co_await closed.receive();
  // The outer optional is empty when no outcome was received, the inner one when the loop ended
  // without an error. Only a text inside both is a failure.
  if (outcome.index() == 0 && std::get<0>(outcome) && *std::get<0>(outcome)) co_return **std::get<0>(outcome);
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> serve_on_strand(Shared shared, StopSignal stop) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<std::string> failure;
  if (shared->options.connection_executors.empty()) {
    // Whichever side finishes first cancels the other. Index 0 is the accept loop ending by
    // itself, so only then is there a result to pass on.
    auto outcome = co_await (accept_loop(shared, shared->acceptor) || wait_for_stop(std::move(stop)));
    if (outcome.index() == 0) failure = std::get<0>(outcome);
  } else {
    failure = co_await accept_on_connection_executor(shared, std::move(stop));
  }
  error_code ignored;
  shared->acceptor.close(ignored);

  shared->tracker->go_away_all();
  // Connections get the grace time to finish by themselves; those left are forced and get the same
  // time once more, so the shutdown may wait twice that long.
  const bool finished = co_await shared->tracker->wait_empty(shared->options.grace);
  if (!finished) {
    shared->tracker->force_all();
    co_await shared->tracker->wait_empty(shared->options.grace);
  }
  co_return failure;
}

}  // namespace

std::expected<HttpServer, std::error_code> HttpServer::bind(const asio::any_io_executor& executor,
                                                            const std::string& address,
                                                            std::uint16_t port,
                                                            std::shared_ptr<HttpService> service,
                                                            ServeOptions options) {
  auto impl = std::make_shared<Impl>(executor, std::move(service), options);
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  const tcp::endpoint endpoint(ip, port);
  // Close-on-exec from the start: no process this program starts may keep the port bound.
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Each step runs only if those before it succeeded, so ec keeps the first failure. From a
  // successful assign on the acceptor owns the descriptor and closes it when impl is dropped.
  impl->acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) ::close(fd);
  if (!ec) impl->acceptor.non_blocking(true, ec);
  // Has to come before bind to have an effect: it lets a restarted server take its port while old
  // connections still linger in TIME_WAIT.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(tcp::socket::max_listen_connections, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return HttpServer(std::move(impl));
}

// Takes over a socket that must already be bound and listening, since neither is done here. The
// descriptor belongs to this function from the call on and is closed on failure as well.
std::expected<HttpServer, std::error_code> HttpServer::adopt(const asio::any_io_executor& executor, int listener,
                                                             std::shared_ptr<HttpService> service,
                                                             ServeOptions options) {
  auto impl = std::make_shared<Impl>(executor, std::move(service), options);
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    // Saved before the close, which may overwrite errno.
    const std::error_code failed(errno, std::generic_category());
    ::close(listener);
    return std::unexpected(failed);
  }
  error_code ec;
  impl->acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listener, ec);
  if (ec) {
    ::close(listener);
    return std::unexpected(std::error_code(ec));
  }
  impl->acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return HttpServer(std::move(impl));
}

// Gives the port the system chose when bind was asked for port 0. Once the acceptor is closed
// there is no endpoint to read and the result is 0.
std::uint16_t HttpServer::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

// The caller owns the returned descriptor, which stays open when this server closes its own; -1
// means that duplicating failed.
int HttpServer::duplicate_listener() const { return ::fcntl(impl_->acceptor.native_handle(), F_DUPFD_CLOEXEC, 0); }

// The coroutine holds its own reference to Impl, so it does not depend on this object staying
// alive. It closes the acceptor at its end, so a server can be served only once.
asio::awaitable<std::optional<std::string>> HttpServer::serve(StopSignal stop) const {
  return asio::co_spawn(support::async::new_strand(impl_->executor), serve_on_strand(impl_, std::move(stop)),
                        asio::use_awaitable);
}

}  // namespace korvel::http
