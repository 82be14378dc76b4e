#include "http/websocket_impl.hpp"

#include <cassert>
#include <chrono>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "support/async/continuation.hpp"
#include "support/async/spawn.hpp"
#include "support/async/strand.hpp"

namespace korvel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::chrono::seconds close_send_limit{5};

// A text's write is the writer's next step, and the kernel mostly takes it at once: marked as the
// continuation, that completion resumes the writer on this thread after its current handler
// instead of waking another runtime thread for it (which would find the strand busy with this one).
constexpr auto write_completion = support::async::as_continuation(use_tuple);

// Every step of an operation on the stream runs on the connection's strand (see
// on_connection_strand): checked where each step resumes, in the builds that check.
void expect_on_strand([[maybe_unused]] WebSocket::Impl& impl) {
  assert(!support::async::is_strand(impl.ws.get_executor()) || support::async::running_strand(impl.ws.get_executor()));
}

bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == beast::http::error::end_of_stream;
}

asio::awaitable<WebSocket::Frame> read_on_strand(std::shared_ptr<WebSocket::Impl> impl) {
  // Once this side began closing nothing more is read: a read would race the close frame's write.
  if (impl->close_started) co_return WebSocket::Frame{};
  beast::flat_buffer buffer;
  impl->reading = true;
  auto [ec, n] = co_await impl->ws.async_read(buffer, use_tuple);
  (void)n;
  expect_on_strand(*impl);
  impl->reading = false;
  impl->read_ended.notify_waiters();
  if (ec) {
    // Whatever ends a read after either side began closing is the end of the connection, not a
    // fault: a peer may drop its TCP right after its close frame, before the answering one is sent.
    if (is_end_of_stream(ec) || impl->close_started || impl->peer_sent_close) co_return WebSocket::Frame{};
    co_return WebSocket::Frame{WebSocket::FrameKind::failed, ec.message()};
  }
  const auto kind = impl->ws.got_text() ? WebSocket::FrameKind::text : WebSocket::FrameKind::binary;
  co_return WebSocket::Frame{kind, beast::buffers_to_string(buffer.data())};
}

asio::awaitable<bool> send_on_strand(std::shared_ptr<WebSocket::Impl> impl, std::string text) {
  if (impl->close_started) co_return false;
  auto guard = co_await impl->write_mutex.lock();
  expect_on_strand(*impl);
  if (impl->close_started) co_return false;
  impl->ws.text(true);
  auto [ec, n] = co_await impl->ws.async_write(asio::buffer(text), write_completion);
  (void)n;
  expect_on_strand(*impl);
  co_return !ec;
}

// The close frame as this side writes it: final, opcode close, unmasked, the code in network byte
// order, then the text.
std::string close_frame(std::uint16_t code, std::string_view reason) {
  std::string frame{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                    static_cast<char>(code & 0xff)};
  frame += reason;
  return frame;
}

// A read under way is ended before the close frame goes out on the transport: while it lasts, the
// stream may be writing an answer of its own (to a ping, or to the peer's close), and a second write
// beside it would break the stream. Ending the receiving side lets the read take what had arrived
// already and then end, its own writes complete, without waiting for anything more from the peer.
asio::awaitable<void> end_pending_read(WebSocket::Impl& impl) {
  if (!impl.reading) co_return;
  boost::system::error_code ignored;
  beast::get_lowest_layer(impl.ws).socket().shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
  while (impl.reading) {
    // Registered before the check, so an end in between is not missed.
    support::async::Notify::Notified ended = impl.read_ended.prepare();
    if (!impl.reading) break;
    co_await ended.wait();
    expect_on_strand(impl);
  }
}

// Sends one close frame and closes the transport, without waiting for the peer's answering close:
// a refused or replaced peer that answers slowly, or never, holds neither a task nor a socket.
// A text being written finishes first; a read under way is ended first.
asio::awaitable<void> close_on_strand(std::shared_ptr<WebSocket::Impl> impl, std::uint16_t code,
                                      std::string reason) {
  if (impl->close_started) co_return;
  impl->close_started = true;
  if (reason.size() > 123) reason.resize(123);
  auto guard = co_await impl->write_mutex.lock();
  expect_on_strand(*impl);
  co_await end_pending_read(*impl);
  auto& stream = beast::get_lowest_layer(impl->ws);
  // A peer that reads nothing cannot hold the send either.
  stream.expires_after(close_send_limit);
  const std::string frame = close_frame(code, reason);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame), use_tuple);
  (void)ec;
  (void)n;
  expect_on_strand(*impl);
  boost::system::error_code ignored;
  stream.socket().close(ignored);
}

// Runs `op` on the connection's strand: in place for a caller that is a coroutine of that strand
// (the connection's own frame loop and writer), for whom handing it over would only queue it behind
// themselves; as a coroutine of its own on the strand for everyone else. Running inside the strand
// at the moment is not enough: a coroutine of another executor that was started in place from a
// task of the strand runs there only until its first wait, and every later step of an operation it
// began would run wherever its own executor runs it, beside the strand's work on the same stream.
template <class T>
asio::awaitable<T> on_connection_strand(std::shared_ptr<WebSocket::Impl> impl, asio::awaitable<T> op) {
  const asio::any_io_executor strand = impl->ws.get_executor();
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  if (caller == strand && support::async::running_strand(strand)) co_return co_await std::move(op);
  co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
}

}  // namespace

void WebSocket::Impl::track(ConnectionTracker& tracker) {
  std::weak_ptr<Impl> weak = weak_from_this();
  token = tracker.add(ConnectionTracker::Hooks{
      .go_away =
          [weak] {
            if (auto self = weak.lock()) {
              // The close frame alone, as for a refused peer: a handshake beside the read that
              // waits for the peer's next frame breaks the stream, and the process aborts.
              support::async::spawn_detached(self->ws.get_executor(), close_on_strand(self, 1001, {}),
                                             "websocket going away");
            }
          },
      .force =
          [weak] {
            if (auto self = weak.lock()) self->force();
          },
  });
}

void WebSocket::Impl::force() {
  asio::post(ws.get_executor(), [self = shared_from_this()] {
    self->close_started = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(self->ws).socket().close(ignored);
  });
}

// Each operation runs on the connection's strand; the handle's members return its coroutine
// without starting it, so nothing refers to the handle itself afterwards.
asio::awaitable<WebSocket::Frame> WebSocket::read() const { return on_connection_strand(impl_, read_on_strand(impl_)); }

asio::awaitable<bool> WebSocket::send_text(std::string text) const {
  return on_connection_strand(impl_, send_on_strand(impl_, std::move(text)));
}

asio::awaitable<void> WebSocket::close(std::uint16_t code, std::string reason) const {
  return on_connection_strand(impl_, close_on_strand(impl_, code, std::move(reason)));
}

void WebSocket::abort() const { impl_->force(); }

const Peer& WebSocket::peer() const { return impl_->peer; }

asio::any_io_executor WebSocket::executor() const { return impl_->ws.get_executor(); }

const std::string& WebSocket::subprotocol() const { return impl_->subprotocol; }

void WebSocket::limit_send_buffer(std::size_t bytes) const {
  boost::system::error_code ignored;  // the system's default buffer is a fine fallback
  beast::get_lowest_layer(impl_->ws).socket().set_option(asio::socket_base::send_buffer_size(static_cast<int>(bytes)),
                                                         ignored);
}

}  // namespace korvel::http
