#include "server/state/outbound.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "support/async/strand.hpp"
#include "support/log/limit.hpp"
#include "support/log/log.hpp"

namespace korvel::server::state {

namespace detail {

namespace {

// The writer waits by leaving its completion handler with the pipe; whoever makes the pipe ready
// takes the handler out and defers it to the writer's executor, never under the pipe's mutex.
// Deferring queues the writer behind the calling thread's current handler rather than waking
// another thread for it (as a posted or cancelled wait would), so the writer of the device that
// pressed, whose connection is busy on that thread anyway, is resumed there as soon as it is free;
// a broadcast readies each other writer on its own connection's context, whose thread it wakes.
using WriterWait = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// Puts `value` into `slot`. The handler's move assignment in this Boost wraps the moved handler in
// another type-erased layer instead of taking it over (each wait would nest one level deeper);
// swapping hands over the handler itself.
void keep(WriterWait& slot, WriterWait value) noexcept { slot.swap(value); }

}  // namespace

class ConnectionPipe;

// A waiting writer is held only by its pipe, so the runtime cannot see it. When the runtime shuts
// down, this service lets go of every writer still waiting on it, which ends their suspended
// coroutines as the runtime ends every other pending wait; later wake-ups then find nobody.
class WriterWaits final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit WriterWaits(boost::asio::execution_context& context) : service(context) {}

  void enlist(const std::shared_ptr<ConnectionPipe>& pipe) {
    std::lock_guard lock(mutex_);
    std::erase_if(pipes_, [](const std::weak_ptr<ConnectionPipe>& p) { return p.expired(); });
    pipes_.push_back(pipe);
  }

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::vector<std::weak_ptr<ConnectionPipe>> pipes_;
};

boost::asio::execution_context::id WriterWaits::id;

class ConnectionPipe final : public std::enable_shared_from_this<ConnectionPipe> {
 public:
  ConnectionPipe(ConnectionId id, OutboundLimits limits, http::Peer peer)
      : id_(std::move(id)), limits_(limits), peer_(std::move(peer)) {}
  ConnectionPipe(const ConnectionPipe&) = delete;
  ConnectionPipe& operator=(const ConnectionPipe&) = delete;

  void add_sender(SenderKind kind) {
    std::lock_guard lock(mutex_);
    ++senders(kind);
  }
  void drop_sender(SenderKind kind) {
    WriterWait waiter;
    {
      std::lock_guard lock(mutex_);
      if (--senders(kind) == 0) keep(waiter, take_waiter_locked());
    }
    resume(std::move(waiter));
  }

  // `held`: where the writer's wake-up waits, or nowhere (it is woken at once).
  Enqueue push_text(std::string text, HeldWakes* held = nullptr) {
    std::function<void()> hook;
    std::size_t queued_texts = 0;
    std::size_t queued_bytes = 0;
    WriterWait waiter;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return Enqueue::closed;
      const std::size_t pending_texts = texts_.size() + (sending_ ? 1 : 0);
      const std::size_t pending_bytes = bytes_ + sending_bytes_;
      const bool full = pending_texts > 0 &&
                        (pending_texts >= limits_.max_texts || pending_bytes + text.size() > limits_.max_bytes);
      if (!full) {
        bytes_ += text.size();
        texts_.push_back(std::move(text));
        keep(waiter, take_waiter_locked());
      } else {
        queued_texts = pending_texts;
        queued_bytes = pending_bytes;
        overflowed_ = true;
        keep(waiter, stop_locked());
        hook = std::move(overflow_hook_);
        overflow_hook_ = nullptr;
      }
    }
    if (held != nullptr && waiter && queued_texts == 0) {
      held->wakes_.emplace_back(
          [self = shared_from_this(), waiter = std::move(waiter)]() mutable { self->resume(std::move(waiter)); });
    } else {
      resume(std::move(waiter));
    }
    if (queued_texts == 0) return Enqueue::queued;
    KLOG_LIMITED(peer_.address, warn, "server::session::broadcaster", "Outbound queue full, dropping the connection",
                 {{"peer", peer_.to_string()},
                  {"connection_id", id_},
                  {"queued_texts", queued_texts},
                  {"queued_bytes", queued_bytes}});
    if (hook) hook();
    return Enqueue::overflow;
  }

  bool push_signal(CloseSignal signal) {
    WriterWait waiter;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
      signals_.push_back(signal);
      keep(waiter, take_waiter_locked());
    }
    resume(std::move(waiter));
    return true;
  }

  void halt() {
    WriterWait waiter;
    {
      std::lock_guard lock(mutex_);
      keep(waiter, stop_locked());
    }
    resume(std::move(waiter));
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    open_ = false;
    texts_.clear();
    bytes_ = 0;
    signals_.clear();
  }

  void set_overflow_hook(std::function<void()> hook) {
    {
      std::lock_guard lock(mutex_);
      if (!overflowed_) {
        overflow_hook_ = std::move(hook);
        return;
      }
    }
    if (hook) hook();
  }

  static boost::asio::awaitable<WriterItem> next(std::shared_ptr<ConnectionPipe> self) {
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    self->enlist(executor);
    {
      // The writer asks again only once its last send is done: the peer has taken that text.
      std::lock_guard lock(self->mutex_);
      self->sending_ = false;
      self->sending_bytes_ = 0;
    }
    for (;;) {
      {
        std::lock_guard lock(self->mutex_);
        if (std::optional<WriterItem> item = self->take_locked()) co_return std::move(*item);
      }
      // A cancelled wait ends in operation_aborted, as every other wait of the runtime does.
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code)>(
          [&self, &executor](auto handler) { self->wait(WriterWait(std::move(handler)), executor); },
          boost::asio::use_awaitable);
    }
  }

 private:
  // The runtime is going away: the writer's wait ends with it (outside the mutex: ending the
  // coroutine closes the outbox, which takes the mutex), and so does the writer's executor, which
  // may be a strand of that runtime and must not be let go after it.
  void abandon_wait() {
    WriterWait waiter;
    boost::asio::any_io_executor executor;
    {
      std::lock_guard lock(mutex_);
      keep(waiter, take_waiter_locked());
      executor = std::exchange(executor_, boost::asio::any_io_executor());
      gone_ = true;
    }
  }

  // Makes the runtime the reader runs on let go of its waits when it shuts down. A reader on a
  // later runtime (after the first one went) is enlisted there afresh.
  void enlist(const boost::asio::any_io_executor& executor) {
    boost::asio::execution_context& context = boost::asio::query(executor, boost::asio::execution::context);
    {
      std::lock_guard lock(mutex_);
      if (&context == context_ && !gone_) return;
      context_ = &context;
      gone_ = false;
    }
    boost::asio::use_service<WriterWaits>(context).enlist(shared_from_this());
  }

  // Runs once the reader's coroutine is suspended. The readiness is checked again under the mutex,
  // so that a send between the reader's look and its wait is not slept through.
  void wait(WriterWait waiter, const boost::asio::any_io_executor& executor) {
    boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(waiter);
    {
      std::lock_guard lock(mutex_);
      executor_ = executor;
      // After the shutdown nothing would resume the writer: it is kept, never run.
      if (gone_ || !ready_locked()) {
        // The ticket tells this wait from a later one, should the cancellation come after all.
        const std::uint64_t ticket = ++wait_ticket_;
        if (slot.is_connected()) {
          slot.assign([weak = weak_from_this(), ticket](boost::asio::cancellation_type) {
            if (std::shared_ptr<ConnectionPipe> pipe = weak.lock()) pipe->cancel_wait(ticket);
          });
        }
        keep(waiter_, std::move(waiter));
        return;
      }
    }
    resume(std::move(waiter));
  }

  void cancel_wait(std::uint64_t ticket) {
    WriterWait waiter;
    {
      std::lock_guard lock(mutex_);
      if (ticket != wait_ticket_) return;
      keep(waiter, take_waiter_locked());
    }
    resume(std::move(waiter), boost::asio::error::operation_aborted);
  }

  // The executor is the waiting reader's, read only for a waiter that was there.
  void resume(WriterWait waiter, boost::system::error_code ec = {}) const {
    if (!waiter) return;
    auto resumption = [waiter = std::move(waiter), ec]() mutable { std::move(waiter)(ec); };
    if (support::async::defer_behind_running_strand(executor_, resumption)) return;
    boost::asio::defer(executor_, std::move(resumption));
  }

  WriterWait take_waiter_locked() {
    if (gone_) return nullptr;
    WriterWait waiter = std::move(waiter_);  // leaves waiter_ empty
    return waiter;
  }

  bool ready_locked() const { return halted_ || !signals_.empty() || !texts_.empty() || ended_locked(); }

  // Both channels have ended: no sender is left and nothing is queued.
  bool ended_locked() const { return text_senders_ == 0 && close_senders_ == 0 && texts_.empty() && signals_.empty(); }

  std::optional<WriterItem> take_locked() {
    if (halted_) return WriterItem{WriterItem::Kind::halted, CloseSignal::PolicyViolation, {}};
    if (!signals_.empty()) {
      WriterItem item{WriterItem::Kind::signal, signals_.front(), {}};
      signals_.pop_front();
      return item;
    }
    if (!texts_.empty()) {
      WriterItem item{WriterItem::Kind::text, CloseSignal::PolicyViolation, std::move(texts_.front())};
      texts_.pop_front();
      bytes_ -= item.text.size();
      sending_ = true;
      sending_bytes_ = item.text.size();
      return item;
    }
    if (ended_locked()) return WriterItem{};
    return std::nullopt;
  }

  // Answers the writer's wait, for the caller to resume once the mutex is let go.
  [[nodiscard]] WriterWait stop_locked() {
    halted_ = true;
    open_ = false;
    texts_.clear();
    bytes_ = 0;
    sending_ = false;
    sending_bytes_ = 0;
    signals_.clear();
    return take_waiter_locked();
  }

  friend class WriterWaits;

  std::size_t& senders(SenderKind kind) { return kind == SenderKind::text ? text_senders_ : close_senders_; }

  std::mutex mutex_;
  WriterWait waiter_;
  const ConnectionId id_;
  const OutboundLimits limits_;
  const http::Peer peer_;
  std::deque<std::string> texts_;
  std::size_t bytes_ = 0;
  // The text the writer took last, counted until it asks for the next item.
  bool sending_ = false;
  std::size_t sending_bytes_ = 0;
  std::deque<CloseSignal> signals_;
  std::size_t text_senders_ = 0;
  std::size_t close_senders_ = 0;
  bool open_ = true;
  bool halted_ = false;
  bool overflowed_ = false;
  bool gone_ = false;  // the reader's runtime has shut down
  const boost::asio::execution_context* context_ = nullptr;
  boost::asio::any_io_executor executor_;
  std::uint64_t wait_ticket_ = 0;
  std::function<void()> overflow_hook_;
};

void WriterWaits::shutdown() {
  std::vector<std::weak_ptr<ConnectionPipe>> pipes;
  {
    std::lock_guard lock(mutex_);
    pipes.swap(pipes_);
  }
  for (const std::weak_ptr<ConnectionPipe>& weak : pipes) {
    if (std::shared_ptr<ConnectionPipe> pipe = weak.lock()) pipe->abandon_wait();
  }
}

template <SenderKind Kind>
PipeHandle<Kind>::PipeHandle(std::shared_ptr<ConnectionPipe> pipe) : pipe_(std::move(pipe)) {
  if (pipe_) pipe_->add_sender(Kind);
}

template <SenderKind Kind>
PipeHandle<Kind>::PipeHandle(const PipeHandle& other) : PipeHandle(other.pipe_) {}

template <SenderKind Kind>
void PipeHandle<Kind>::reset() noexcept {
  if (!pipe_) return;
  pipe_->drop_sender(Kind);
  pipe_.reset();
}

template class PipeHandle<SenderKind::text>;
template class PipeHandle<SenderKind::close>;

}  // namespace detail

Enqueue OutboundSender::send(std::string text) const {
  if (!pipe_) return Enqueue::closed;
  return pipe_->push_text(std::move(text));
}

Enqueue OutboundSender::send(std::string text, HeldWakes& held) const {
  if (!pipe_) return Enqueue::closed;
  return pipe_->push_text(std::move(text), &held);
}

void HeldWakes::wake() {
  std::vector<std::move_only_function<void()>> wakes = std::move(wakes_);
  wakes_.clear();
  for (std::move_only_function<void()>& resume : wakes) resume();
}

bool CloseSender::send(CloseSignal signal) const { return pipe_ && pipe_->push_signal(signal); }

ConnectionOutbox& ConnectionOutbox::operator=(ConnectionOutbox&& other) noexcept {
  if (this != &other) {
    close();
    pipe_ = std::move(other.pipe_);
  }
  return *this;
}

ConnectionOutbox::~ConnectionOutbox() { close(); }

void ConnectionOutbox::close() noexcept {
  if (!pipe_) return;
  pipe_->close_receiver();
  pipe_.reset();
}

boost::asio::awaitable<WriterItem> ConnectionOutbox::next() { return detail::ConnectionPipe::next(pipe_); }

std::function<void()> ConnectionOutbox::halter() const {
  std::weak_ptr<detail::ConnectionPipe> weak = pipe_;
  return [weak] {
    if (auto pipe = weak.lock()) pipe->halt();
  };
}

void ConnectionOutbox::on_overflow(std::function<void()> hook) const {
  if (pipe_) pipe_->set_overflow_hook(std::move(hook));
}

ConnectionChannels make_connection_channels(const ConnectionId& id, OutboundLimits limits, http::Peer peer) {
  auto pipe = std::make_shared<detail::ConnectionPipe>(id, limits, std::move(peer));
  return ConnectionChannels{OutboundSender(pipe), CloseSender(pipe), ConnectionOutbox(pipe)};
}

}  // namespace korvel::server::state
