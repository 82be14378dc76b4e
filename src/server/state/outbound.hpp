#pragma once
// The two channels of one connection, both read by its writer task:
//
//   - the outbound queue: finished JSON texts, one per WebSocket text frame, sent in queue order;
//   - the close-signal channel: CloseSignal values that ask the writer to close the connection.
//
// Senders are copyable handles (the registry keeps one of each, the connection task keeps its own);
// the writer holds the one ConnectionOutbox. Sending never waits. A channel counts as ended for the
// writer once every sender of it is gone and it is drained; the outbox counts as closed for the
// senders once the writer has let go of it, after which every send fails at once.
//
// The outbound queue is bounded. A peer that stops reading would otherwise make its queue, and the
// program's memory, grow without end; instead, a send that finds the queue full drops the peer: the
// queue is emptied and closed (so the registry's senders see a dead connection and collect it) and
// the writer's overflow hook closes the transport, which ends the connection task's read as well.
// Senders never wait for room. One text is always taken when nothing is pending, whatever its size.
//
// What counts as pending is what the peer has not taken yet: the queued texts and the text the
// writer is sending, until its send completes. A peer that stops reading stalls that send, so the
// text stays counted instead of vanishing from the bound the moment the writer picked it up.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "server/state/close_reason.hpp"
#include "server/state/role.hpp"

namespace korvel::server::state {

// 4096 texts or 32 MiB, whichever is reached first: room for bursts of small state updates and for
// a couple of the largest messages of the loopback channels (16 MiB), far below what would hurt.
struct OutboundLimits {
  std::size_t max_texts = 4096;
  std::size_t max_bytes = std::size_t{32} * 1024 * 1024;
};

// A device's bound: what one board's worth of updates takes (a full clientState of a large deck
// stays well under a megabyte), so a device that stopped reading is dropped within a few hundred
// presses rather than holding thousands of texts for nobody.
inline constexpr OutboundLimits client_outbound_limits{256, std::size_t{1} * 1024 * 1024};

enum class Enqueue : std::uint8_t {
  queued,
  closed,    // the writer is gone (or never came): the text is dropped
  overflow,  // the queue was full: the text is dropped and the peer with it
};

namespace detail {

class ConnectionPipe;

enum class SenderKind : std::uint8_t { text, close };

// A counted handle on one of a connection's channels: the channel ends for the writer once the
// last handle of its kind is gone.
template <SenderKind Kind>
class PipeHandle {
 public:
  PipeHandle() = default;  // sends nothing
  explicit PipeHandle(std::shared_ptr<ConnectionPipe> pipe);
  PipeHandle(const PipeHandle& other);
  PipeHandle(PipeHandle&& other) noexcept : pipe_(std::move(other.pipe_)) {}
  PipeHandle& operator=(PipeHandle other) noexcept {
    reset();
    pipe_ = std::move(other.pipe_);
    return *this;
  }
  ~PipeHandle() { reset(); }

  // Lets go of the channel now, as destruction would.
  void reset() noexcept;

 protected:
  std::shared_ptr<ConnectionPipe> pipe_;
};

extern template class PipeHandle<SenderKind::text>;
extern template class PipeHandle<SenderKind::close>;

}  // namespace detail

struct ConnectionChannels;

// The writers readied by sends made with it, woken only when wake() is called or it is let go.
// Texts sent under a lock that others wait for are queued there, in order, while the wake-up of
// each writer (another thread's, as often as not) is left until the lock is let go.
class HeldWakes {
 public:
  HeldWakes() = default;
  HeldWakes(const HeldWakes&) = delete;
  HeldWakes& operator=(const HeldWakes&) = delete;
  ~HeldWakes() { wake(); }

  void wake();

 private:
  friend class detail::ConnectionPipe;
  std::vector<std::move_only_function<void()>> wakes_;
};

class OutboundSender : public detail::PipeHandle<detail::SenderKind::text> {
 public:
  using PipeHandle::PipeHandle;
  // Every send answers closed for a default-constructed sender.
  Enqueue send(std::string text) const;
  // The same, the writer woken by `held` (a dropped peer is still dropped at once).
  Enqueue send(std::string text, HeldWakes& held) const;
};

class CloseSender : public detail::PipeHandle<detail::SenderKind::close> {
 public:
  using PipeHandle::PipeHandle;
  // False when the writer is gone.
  bool send(CloseSignal signal) const;
};

// What the writer takes next: a close signal before any queued text.
struct WriterItem {
  enum class Kind : std::uint8_t {
    signal,
    text,
    ended,   // both channels have ended, nothing is left
    halted,  // told to stop at once (the connection is over, or the peer overflowed its queue)
  };
  Kind kind = Kind::ended;
  CloseSignal signal = CloseSignal::PolicyViolation;
  std::string text;
};

class ConnectionOutbox {
 public:
  ConnectionOutbox(ConnectionOutbox&&) noexcept = default;
  ConnectionOutbox& operator=(ConnectionOutbox&&) noexcept;
  ConnectionOutbox(const ConnectionOutbox&) = delete;
  ConnectionOutbox& operator=(const ConnectionOutbox&) = delete;
  // Closes the channels for the senders.
  ~ConnectionOutbox();

  // Waits for the next item. Only one task reads an outbox.
  boost::asio::awaitable<WriterItem> next();

  // Makes next() answer halted from now on; queued texts are dropped and senders see the outbox
  // closed. Callable from any thread, by a task that does not hold the outbox; does nothing once
  // the outbox is gone.
  std::function<void()> halter() const;

  // Called once, from the sending thread, when a send overflows the queue; called at once when
  // that has happened already. Replaces an earlier hook.
  void on_overflow(std::function<void()> hook) const;

 private:
  friend ConnectionChannels make_connection_channels(const ConnectionId& id, OutboundLimits limits, http::Peer peer);
  explicit ConnectionOutbox(std::shared_ptr<detail::ConnectionPipe> pipe) : pipe_(std::move(pipe)) {}
  void close() noexcept;
  std::shared_ptr<detail::ConnectionPipe> pipe_;
};

struct ConnectionChannels {
  OutboundSender outbound;
  CloseSender close;
  ConnectionOutbox outbox;
};

// `id` and `peer` name the connection in the warning logged when its queue overflows. A peer can
// make its queue overflow on purpose, connection after connection, so that warning is written at
// most once a window per peer address, with a count of the ones left out.
ConnectionChannels make_connection_channels(const ConnectionId& id, OutboundLimits limits = {}, http::Peer peer = {});

}  // namespace korvel::server::state
