/*
 * Carries texts and close signals from a connection's senders to its writer. Senders, the outbox
 * and halters reach one shared ConnectionPipe, whose mutex guards the queues, flags and sender
 * counts. The writer draws items with next until the pipe is halted, or until no sender is left
 * and both queues are empty. A text beyond the limits halts the pipe and runs the overflow hook.
 */
#include "server/session/outbound.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "support/async/wait.hpp"
#include "support/log/log.hpp"

namespace korvel::server::session {

namespace detail {

class ConnectionPipe final : public support::async::detail::Waitable {
 public:
  ConnectionPipe(ConnectionId id, OutboundLimits limits) : id_(std::move(id)), limits_(limits) {}

  void add_sender(SenderKind kind) {
    std::lock_guard lock(mutex());
    ++senders(kind);
  }
  void drop_sender(SenderKind kind) {
    std::lock_guard lock(mutex());
    // The last sender of a kind may have made ended_locked true, which a parked reader would not
    // notice without a wake.
    if (--senders(kind) == 0) wake_all();
  }

  Enqueue push_text(std::string text) {
    std::function<void()> hook;
    std::size_t queued_texts = 0;
    std::size_t queued_bytes = 0;
    {
      std::lock_guard lock(mutex());
      if (!open_) return Enqueue::closed;
      // An empty queue takes a text of any size. With max_bytes 100, a 150-byte text enters an
      // empty queue; while it waits, a 1-byte text makes 151 and overflows.
      const bool full =
          !texts_.empty() && (texts_.size() >= limits_.max_texts || bytes_ + text.size() > limits_.max_bytes);
      if (!full) {
        bytes_ += text.size();
        texts_.push_back(std::move(text));
        wake_all();
        return Enqueue::queued;
      }
      queued_texts = texts_.size();
      queued_bytes = bytes_;
      overflowed_ = true;
      stop_locked();
      // Taken out under the lock but run after its release, since a hook such as halter() locks
      // the same mutex. open_ is now false, so later pushes return closed and this branch is not
      // reached again.
      hook = std::move(overflow_hook_);
      overflow_hook_ = nullptr;
    }
    KLOG(warn, "server::session::broadcaster", "Outbound queue full, dropping the connection",
         {{"connection_id", id_}, {"queued_texts", queued_texts}, {"queued_bytes", queued_bytes}});
    if (hook) hook();
    return Enqueue::overflow;
  }

  bool push_signal(CloseSignal signal) {
    std::lock_guard lock(mutex());
    if (!open_) return false;
    signals_.push_back(signal);
    wake_all();
    return true;
  }

  void halt() {
    std::lock_guard lock(mutex());
    stop_locked();
  }

  // Ends the receiving side without setting halted_: what was queued is dropped unsent, and later
  // pushes are refused.
  void close_receiver() {
    std::lock_guard lock(mutex());
    open_ = false;
    texts_.clear();
    bytes_ = 0;
    signals_.clear();
  }

  void set_overflow_hook(std::function<void()> hook) {
    {
      std::lock_guard lock(mutex());
      // The overflow may come before the hook is set; the hook then runs at once, as no later push
      // would call it.
      if (!overflowed_) {
        overflow_hook_ = std::move(hook);
        return;
      }
    }
    if (hook) hook();
  }

  // Static with a shared pointer by value, so the coroutine keeps the pipe alive even if the
  // outbox is closed during the wait. A wake promises nothing; it only leads to another try at
  // take_locked.
  static boost::asio::awaitable<WriterItem> next(std::shared_ptr<ConnectionPipe> self) {
    for (;;) {
      {
        std::lock_guard lock(self->mutex());
        if (std::optional<WriterItem> item = self->take_locked()) co_return std::move(*item);
      }
      co_await park(self);
    }
  }

 private:
  // Both channels have ended: no sender is left and nothing is queued.
  bool ended_locked() const { return text_senders_ == 0 && close_senders_ == 0 && texts_.empty() && signals_.empty(); }

  // The order of the tests sets the priority: a halt beats everything, and a close signal
  // overtakes texts queued before it. The default WriterItem reports the end, while nullopt means
  // keep waiting.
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
      // The size is read from item because the text has been moved there.
      bytes_ -= item.text.size();
      return item;
    }
    if (ended_locked()) return WriterItem{};
    return std::nullopt;
  }

  void stop_locked() {
    halted_ = true;
    open_ = false;
    texts_.clear();
    bytes_ = 0;
    signals_.clear();
    wake_all();
  }

  std::size_t& senders(SenderKind kind) { return kind == SenderKind::text ? text_senders_ : close_senders_; }

  // Must hold whenever take_locked would return an item; a case left out here could leave the
  // reader parked.
  bool ready(support::async::detail::WaitNode&) override {
    return halted_ || !signals_.empty() || !texts_.empty() || ended_locked();
  }

  const ConnectionId id_;
  const OutboundLimits limits_;
  std::deque<std::string> texts_;
  std::size_t bytes_ = 0;
  std::deque<CloseSignal> signals_;
  std::size_t text_senders_ = 0;
  std::size_t close_senders_ = 0;
  bool open_ = true;
  bool halted_ = false;
  bool overflowed_ = false;
  std::function<void()> overflow_hook_;
};

}  // namespace detail

namespace detail {

template <SenderKind Kind>
PipeHandle<Kind>::PipeHandle(std::shared_ptr<ConnectionPipe> pipe) : pipe_(std::move(pipe)) {
  if (pipe_) pipe_->add_sender(Kind);
}

// Delegates so that the copy is counted as a sender of its own.
template <SenderKind Kind>
PipeHandle<Kind>::PipeHandle(const PipeHandle& other) : PipeHandle(other.pipe_) {}

template <SenderKind Kind>
void PipeHandle<Kind>::reset() noexcept {
  // A handle that was already reset gives up no second count.
  if (!pipe_) return;
  pipe_->drop_sender(Kind);
  pipe_.reset();
}

// The member templates are defined in this source file, so both kinds are instantiated here for
// other translation units to link against.
template class PipeHandle<SenderKind::text>;
template class PipeHandle<SenderKind::close>;

}  // namespace detail

Enqueue OutboundSender::send(std::string text) const {
  if (!pipe_) return Enqueue::closed;
  return pipe_->push_text(std::move(text));
}

bool CloseSender::send(CloseSignal signal) const { return pipe_ && pipe_->push_signal(signal); }

ConnectionOutbox& ConnectionOutbox::operator=(ConnectionOutbox&& other) noexcept {
  if (this != &other) {
    // Closing first lets senders of the old pipe see closed instead of filling a queue that has no
    // reader.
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

void ConnectionOutbox::halt() const {
  if (pipe_) pipe_->halt();
}

std::function<void()> ConnectionOutbox::halter() const {
  // Weak, because a halter stored as the pipe's own overflow hook would otherwise keep the pipe
  // alive through itself.
  std::weak_ptr<detail::ConnectionPipe> weak = pipe_;
  return [weak] {
    if (auto pipe = weak.lock()) pipe->halt();
  };
}

void ConnectionOutbox::on_overflow(std::function<void()> hook) const {
  if (pipe_) pipe_->set_overflow_hook(std::move(hook));
}

ConnectionChannels make_connection_channels(const ConnectionId& id, OutboundLimits limits) {
  auto pipe = std::make_shared<detail::ConnectionPipe>(id, limits);
  return ConnectionChannels{OutboundSender(pipe), CloseSender(pipe), ConnectionOutbox(pipe)};
}

}  // namespace korvel::server::session
