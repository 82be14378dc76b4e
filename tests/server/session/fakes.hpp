#pragma once
// Fakes of the session code's neighbours: a socket that records what is written to it, a clock and
// a timer under the test's control, the plugin runtime's failure port and the connection task.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/session/connection_socket.hpp"
#include "server/session/socket_start.hpp"
#include "server/state/plugin_auth.hpp"
#include "support/async/channel.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::server::session::testing {

// Records "text:<text>", "close:<code> <reason>" and "abort", in order. A send fails while
// `fail_sends` is set; with `stall_sends` a send waits until abort(). After a close or abort()
// nothing more is read, and after abort() nothing more is sent, as on a closed transport.
class FakeSocket final : public ConnectionSocket {
 public:
  FakeSocket() = default;
  explicit FakeSocket(http::Peer peer) : peer_(std::move(peer)) {}

  boost::asio::awaitable<http::WebSocket::Frame> read() override;
  boost::asio::awaitable<bool> send_text(std::string text) override;
  boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) override;
  void abort() override;
  const http::Peer& peer() const override { return peer_; }

  // What the peer sends; read() gives these, then closed once end_reading() was called.
  void push_frame(std::string text) {
    inbound_.send(http::WebSocket::Frame{http::WebSocket::FrameKind::text, std::move(text)});
  }
  void push(http::WebSocket::Frame frame) { inbound_.send(std::move(frame)); }
  void end_reading() { inbound_.close(); }

  std::vector<std::string> written() const;
  // How many frames the peer sent have been read.
  std::atomic<int> frames_read{0};
  std::atomic<bool> fail_sends{false};
  std::atomic<bool> stall_sends{false};
  // How many sends are stalled right now.
  std::atomic<int> stalled{0};

 private:
  void note(std::string entry);

  std::atomic<bool> aborted_{false};
  http::Peer peer_{"127.0.0.1", 50000};
  mutable std::mutex mutex_;
  std::vector<std::string> written_;
  support::async::Channel<http::WebSocket::Frame> inbound_;
  // Stalled sends wait here; abort() closes it.
  support::async::Channel<int> released_;
};

class ManualClock final : public state::GrantClock {
 public:
  std::uint64_t now_ms() const override { return now.load(); }
  std::atomic<std::uint64_t> now{0};
};

// Waits last until release_all(); nothing passes by itself.
class ManualTimer final : public application::action_service::RunTimer {
 public:
  boost::asio::awaitable<void> wait(std::chrono::nanoseconds duration) override;
  // Waits until `count` waits are pending.
  boost::asio::awaitable<void> wait_for_sleepers(std::size_t count);
  void release_all();
  std::vector<std::chrono::nanoseconds> durations() const;

 private:
  mutable std::mutex mutex_;
  std::vector<support::async::OneShotSender<int>> sleepers_;
  std::vector<std::chrono::nanoseconds> durations_;
};

class RecordingFailures final : public state::PluginConnectionFailures {
 public:
  struct Call {
    std::string plugin_id;
    std::uint64_t spawn_generation;
    std::string code;
    std::string message;
  };
  boost::asio::awaitable<domain::Result<void>> on_connection_failed(std::string plugin_id,
                                                                    std::uint64_t spawn_generation, std::string code,
                                                                    std::string message) override;
  std::vector<Call> calls() const;
  std::optional<domain::DomainError> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Records each admitted identity, then sends "admitted" on the socket and returns.
class RecordingConnections final : public ConnectionHandler {
 public:
  boost::asio::awaitable<void> admit_connection(std::shared_ptr<ConnectionSocket> socket,
                                                ConnectionIdentity identity) override;
  std::vector<ConnectionIdentity> admitted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ConnectionIdentity> admitted_;
};

// Upgrade services over a grant store whose catalog lists the plugin "clock".
SessionServices make_services(const boost::asio::any_io_executor& executor,
                              std::shared_ptr<ConnectionHandler> connections,
                              std::shared_ptr<state::PluginConnectionFailures> failures = nullptr);

}  // namespace korvel::server::session::testing
