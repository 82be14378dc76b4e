/*
 * Drains one connection's outbox onto its socket in a detached task and lets the connection's end
 * wait for that task. The two sides share the socket, a one-shot that reports the task's end and
 * the outbox's halter. An overflow of the queue reaches the socket by a callback of its own,
 * without passing through the loop.
 */
#include "server/session/writer.hpp"

#include <variant>

#include "support/async/spawn.hpp"
#include "support/async/timeout.hpp"

namespace korvel::server::session {

namespace {

boost::asio::awaitable<void> writer_task(std::shared_ptr<ConnectionSocket> socket, state::ConnectionOutbox outbox,
                                         support::async::OneShotSender<std::monostate> done) {
  // The outbox lives in the inner frame and closes with it, before the end is announced.
  co_await run_connection_writer(std::move(socket), std::move(outbox));
  done.send(std::monostate{});
}

}  // namespace

boost::asio::awaitable<void> run_connection_writer(std::shared_ptr<ConnectionSocket> socket, state::ConnectionOutbox outbox) {
  bool close_pending = false;
  for (;;) {
    state::WriterItem item = co_await outbox.next();
    switch (item.kind) {
      case state::WriterItem::Kind::signal:
        if (item.signal == state::CloseSignal::PolicyViolation) {
          close_pending = true;
          // Leaves the switch, not the loop, so texts are still taken after the signal.
          break;
        }
        co_await close_socket(*socket, state::close_reason(item.signal));
        co_return;
      case state::WriterItem::Kind::text: {
        const bool sent = co_await socket->send_text(std::move(item.text));
        if (!sent) co_return;
        break;
      }
      case state::WriterItem::Kind::ended:
        if (close_pending) co_await close_socket(*socket, state::CloseReason::PolicyViolation);
        co_return;
      case state::WriterItem::Kind::halted:
        co_return;
    }
  }
}

std::shared_ptr<ConnectionWriter> ConnectionWriter::start(const boost::asio::any_io_executor& executor,
                                                          std::shared_ptr<ConnectionSocket> socket,
                                                          state::ConnectionOutbox outbox) {
  auto [done_tx, done_rx] = support::async::make_oneshot<std::monostate>();
  // The overflow callback holds the socket weakly, so it does not prolong the socket's life; once
  // the socket is gone the callback does nothing.
  std::weak_ptr<ConnectionSocket> weak = socket;
  outbox.on_overflow([weak] {
    if (auto s = weak.lock()) s->abort();
  });
  // The halter has to be taken before the next statement moves the outbox into the task.
  auto writer = std::make_shared<ConnectionWriter>(socket, outbox.halter(), std::move(done_rx));
  support::async::spawn_detached(executor, writer_task(std::move(socket), std::move(outbox), std::move(done_tx)),
                                 "connection writer");
  return writer;
}

boost::asio::awaitable<bool> ConnectionWriter::finish(std::chrono::milliseconds limit) {
  // The outer optional tells whether the wait beat the limit, the inner one what the one-shot
  // delivered. Only the outer is tested, so how the writer ended makes no difference to the
  // answer.
  std::optional<std::optional<std::monostate>> ended = co_await support::async::with_timeout(done_.receive(), limit);
  if (ended) co_return true;
  // There is no second wait after the abort, so the task may still be winding down when the caller
  // gets false.
  socket_->abort();
  co_return false;
}

boost::asio::awaitable<bool> ConnectionWriter::stop(std::chrono::milliseconds limit) {
  // Without the halt first, the wait would last until the senders are gone or the limit runs out.
  // The loop sees the halt at its next outbox.next(), so a send already under way has to end
  // before that.
  halt_();
  co_return co_await finish(limit);
}

}  // namespace korvel::server::session
