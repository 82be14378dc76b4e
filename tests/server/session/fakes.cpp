/*
 * Stands in for the neighbours of the session code and records what that code does to them, so
 * that tests can compare the records. A FakeSocket feeds queued frames to read() and logs what is
 * sent, closed or aborted, while ManualTimer parks each wait until release_all(). The recorded
 * lists are guarded by a mutex and handed out as copies, since connection tasks and the test may
 * run on different threads. make_services() joins a given connection handler to a real grant
 * store.
 */
#include "server/session/fakes.hpp"

#include <fmt/format.h>

#include "application/fakes/fake_plugin_catalog.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::session::testing {

boost::asio::awaitable<http::WebSocket::Frame> FakeSocket::read() {
  std::optional<http::WebSocket::Frame> frame = co_await inbound_.receive();
  http::WebSocket::Frame out;  // closed, unless the peer sent something
  if (frame) {
    out = std::move(*frame);
    ++frames_read;
  }
  co_return out;
}

// A stalled send returns false even when it is let go, and neither a stalled nor a failed send
// leaves an entry in the record.
boost::asio::awaitable<bool> FakeSocket::send_text(std::string text) {
  if (stall_sends) {
    ++stalled;
    (void)co_await released_.receive();
    --stalled;
    co_return false;
  }
  if (fail_sends || aborted_) co_return false;
  note("text:" + text);
  co_return true;
}

boost::asio::awaitable<void> FakeSocket::close(std::uint16_t code, std::string reason) {
  if (aborted_) co_return;
  // Closing does not set aborted_, so a later abort() still adds its own entry, as in "close:4001
  // SessionReplaced" followed by "abort".
  note(fmt::format("close:{} {}", code, reason));
  inbound_.close();
  co_return;
}

void FakeSocket::abort() {
  aborted_ = true;
  note("abort");
  released_.close();
  inbound_.close();
}

void FakeSocket::note(std::string entry) {
  std::lock_guard lock(mutex_);
  written_.push_back(std::move(entry));
}

std::vector<std::string> FakeSocket::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

boost::asio::awaitable<void> ManualTimer::wait(std::chrono::nanoseconds duration) {
  auto [tx, rx] = support::async::make_oneshot<int>();
  {
    // Sender and duration go in under one lock, so a test that sees a pending wait also finds its
    // duration; release_all() empties only the senders.
    std::lock_guard lock(mutex_);
    sleepers_.push_back(std::move(tx));
    durations_.push_back(duration);
  }
  (void)co_await rx.receive();
}

boost::asio::awaitable<void> ManualTimer::wait_for_sleepers(std::size_t count) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (sleepers_.size() >= count) co_return;
    }
    // Yields outside the lock's scope, as holding the mutex across a suspension would block the
    // code that adds sleepers.
    co_await test_support::yield_now();
  }
}

void ManualTimer::release_all() {
  std::vector<support::async::OneShotSender<int>> sleepers;
  {
    std::lock_guard lock(mutex_);
    // Takes the list out first and sends without the lock, so a woken task that waits again joins
    // the next round and not this one.
    sleepers.swap(sleepers_);
  }
  for (auto& s : sleepers) s.send(1);
}

std::vector<std::chrono::nanoseconds> ManualTimer::durations() const {
  std::lock_guard lock(mutex_);
  return durations_;
}

boost::asio::awaitable<domain::Result<void>> RecordingFailures::on_connection_failed(std::string plugin_id,
                                                                                     std::uint64_t spawn_generation,
                                                                                     std::string code,
                                                                                     std::string message) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{std::move(plugin_id), spawn_generation, std::move(code), std::move(message)});
  }
  domain::Result<void> outcome;
  if (failure) outcome = std::unexpected(*failure);
  co_return outcome;
}

std::vector<RecordingFailures::Call> RecordingFailures::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

boost::asio::awaitable<void> RecordingConnections::admit_connection(std::shared_ptr<ConnectionSocket> socket,
                                                                    ConnectionIdentity identity) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the reply, so a test that has seen the "admitted" text can rely on finding the
    // identity.
    admitted_.push_back(std::move(identity));
  }
  (void)co_await socket->send_text("admitted");
  co_await socket->close(1000, "done");
}

std::vector<ConnectionIdentity> RecordingConnections::admitted() const {
  std::lock_guard lock(mutex_);
  return admitted_;
}

SessionServices make_services(const boost::asio::any_io_executor& executor,
                              std::shared_ptr<ConnectionHandler> connections,
                              std::shared_ptr<state::PluginConnectionFailures> failures) {
  auto catalog = std::make_shared<test_support::FakePluginCatalog>(std::vector{domain::CatalogPlugin{.name = "clock"}});
  SessionServices services;
  services.auth = state::PluginAuth::create(executor, catalog);
  services.failures = std::move(failures);
  services.connections = std::move(connections);
  return services;
}

}  // namespace korvel::server::session::testing
