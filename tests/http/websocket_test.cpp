// A WebSocket closed by this side while a read of it is still under way, on a real socket.

#include "http/websocket.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "http/service.hpp"
#include "server/support/serving.hpp"
#include "support/async/notify.hpp"
#include "support/async/spawn.hpp"

namespace korvel::http {
namespace {

// The session: once `start` opens, one read is started and left under way; once `gate` opens, the
// connection is closed with 1008 from beside it.
struct Probe {
  support::async::Notify start;
  support::async::Notify gate;
  std::promise<WebSocket::FrameKind> read_ended;
};

boost::asio::awaitable<void> read_once(std::shared_ptr<Probe> probe, WebSocket socket) {
  WebSocket::Frame frame = co_await socket.read();
  probe->read_ended.set_value(frame.kind);
}

boost::asio::awaitable<void> close_beside_read(std::shared_ptr<Probe> probe, WebSocket socket) {
  co_await probe->start.notified();
  support::async::spawn_detached(socket.executor(), read_once(probe, socket), "test read");
  co_await probe->gate.notified();
  co_await socket.close(1008, "PolicyViolation");
}

class CloseBesideReadService final : public HttpService {
 public:
  explicit CloseBesideReadService(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  boost::asio::awaitable<Reply> handle(Request&) override {
    Upgrade upgrade;
    std::shared_ptr<Probe> probe = probe_;
    upgrade.session = [probe](WebSocket socket) { return close_beside_read(probe, std::move(socket)); };
    co_return Reply(std::move(upgrade));
  }

 private:
  std::shared_ptr<Probe> probe_;
};

// A blocking peer on a plain socket, so that it can send control frames and read the server's
// frames exactly as they come. Every receive gives up after 10 seconds.
class FramePeer {
 public:
  explicit FramePeer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // A small receive window, so that the server's answers soon wait for this peer to read.
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    send_all(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      std::optional<std::string> byte = take(1);
      if (!byte) return;
      head += *byte;
    }
    upgraded_ = head.starts_with("HTTP/1.1 101 ");
  }
  ~FramePeer() { ::close(fd_); }

  bool upgraded() const { return upgraded_; }

  bool send_all(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Exactly `size` bytes; nothing when the connection ended (or nothing came in time) first.
  std::optional<std::string> take(std::size_t size) const {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::recv(fd_, bytes.data() + got, size - got, 0);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return bytes;
  }

  struct Frame {
    std::uint8_t opcode = 0;
    std::string payload;
  };
  // The server's next frame (never masked, never longer than 125 bytes here).
  std::optional<Frame> next_frame() const {
    std::optional<std::string> head = take(2);
    if (!head) return std::nullopt;
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>((*head)[1]) & 0x7f);
    std::optional<std::string> payload = take(length);
    if (!payload) return std::nullopt;
    return Frame{static_cast<std::uint8_t>(static_cast<unsigned char>((*head)[0]) & 0x0f), std::move(*payload)};
  }
  // Waits until every byte sent has reached the server (acknowledged by it); false when that
  // takes more than a few seconds.
  bool delivered() const {
    for (int i = 0; i < 5000; ++i) {
      int unsent = 0;
      if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0) return false;
      if (unsent == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // True once the server ended the connection, with nothing more before.
  bool ended() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_;
  bool upgraded_ = false;
};

// Pings with the longest payload, masked (with the all-zero key, which leaves the payload as it is).
std::string pings(std::size_t count) {
  std::string frame{'\x89', static_cast<char>(0x80 | 125), '\0', '\0', '\0', '\0'};
  frame += std::string(125, 'p');
  std::string all;
  all.reserve(frame.size() * count);
  for (std::size_t i = 0; i < count; ++i) all += frame;
  return all;
}

// The stream answers each ping while the read is under way; the close must neither write beside
// such an answer nor cut one short, and the read ends as closed. Every ping has reached the server
// before its read starts, so all of them are read and answered before the close. Several
// connections, since the close lands at a different point among the answers each time.
TEST(WebSocketClose, ClosingBesideAReadThatAnswersPingsKeepsEveryFrameWholeAndEndsTheRead) {
  constexpr std::size_t ping_count = 300;
  server::testkit::Runtime runtime;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto probe = std::make_shared<Probe>();
    std::future<WebSocket::FrameKind> read_ended = probe->read_ended.get_future();
    server::testkit::Serving serving(runtime, std::make_shared<CloseBesideReadService>(probe));
    FramePeer peer(serving.port());
    ASSERT_TRUE(peer.upgraded());
    ASSERT_TRUE(peer.send_all(pings(ping_count)));
    ASSERT_TRUE(peer.delivered());
    probe->start.notify_one();

    std::size_t pongs = 0;
    std::optional<FramePeer::Frame> close;
    while (std::optional<FramePeer::Frame> frame = peer.next_frame()) {
      if (frame->opcode == 0xA) {
        EXPECT_EQ(frame->payload, std::string(125, 'p'));
        // The first answer shows the read under way: close now, amid the answers.
        if (++pongs == 1) probe->gate.notify_one();
      } else {
        EXPECT_EQ(frame->opcode, 0x8);
        close = std::move(frame);
        break;
      }
    }
    ASSERT_TRUE(close);
    EXPECT_EQ(close->payload, std::string("\x03\xf0") + "PolicyViolation");
    EXPECT_TRUE(peer.ended());
    EXPECT_EQ(pongs, ping_count);
    ASSERT_EQ(read_ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read_ended.get(), WebSocket::FrameKind::closed);
  }
}

// The session, on the connection's strand, hands its reads to a task of the plain runtime, started
// in place as the session's frame reader used to: that task runs inside the strand only until its
// first wait. Meanwhile the session itself sends texts on the strand.
struct ElsewhereProbe {
  boost::asio::any_io_executor elsewhere;
  std::promise<std::string> text;
};

boost::asio::awaitable<void> read_until_text(std::shared_ptr<ElsewhereProbe> probe, WebSocket socket) {
  for (;;) {
    WebSocket::Frame frame = co_await socket.read();
    if (frame.kind == WebSocket::FrameKind::text || frame.kind == WebSocket::FrameKind::closed ||
        frame.kind == WebSocket::FrameKind::failed) {
      probe->text.set_value(frame.kind == WebSocket::FrameKind::text ? frame.data : std::string("<ended>"));
      co_return;
    }
  }
}

boost::asio::awaitable<void> read_elsewhere_while_sending(std::shared_ptr<ElsewhereProbe> probe, WebSocket socket) {
  support::async::spawn_detached(probe->elsewhere, read_until_text(probe, socket), "test read elsewhere");
  for (int i = 0; i < 200; ++i) {
    if (!co_await socket.send_text(fmt::format("t{}", i))) break;
  }
}

class ReadElsewhereService final : public HttpService {
 public:
  explicit ReadElsewhereService(std::shared_ptr<ElsewhereProbe> probe) : probe_(std::move(probe)) {}
  boost::asio::awaitable<Reply> handle(Request&) override {
    Upgrade upgrade;
    std::shared_ptr<ElsewhereProbe> probe = probe_;
    upgrade.session = [probe](WebSocket socket) { return read_elsewhere_while_sending(probe, std::move(socket)); };
    co_return Reply(std::move(upgrade));
  }

 private:
  std::shared_ptr<ElsewhereProbe> probe_;
};

// Each step of the read (its pongs among them) runs on the connection's strand, beside the texts the
// session writes there: every frame reaches the peer whole and the read gets its text.
TEST(WebSocketStrand, AReadStartedInPlaceByATaskOfAnotherExecutorRunsEachStepOnTheConnectionsStrand) {
  constexpr std::size_t ping_count = 100;
  server::testkit::Runtime runtime;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto probe = std::make_shared<ElsewhereProbe>();
    probe->elsewhere = runtime.executor();
    std::future<std::string> text = probe->text.get_future();
    server::testkit::Serving serving(runtime, std::make_shared<ReadElsewhereService>(probe));
    FramePeer peer(serving.port());
    ASSERT_TRUE(peer.upgraded());
    // The pings, then a masked text "done" (the all-zero key leaves it as it is).
    ASSERT_TRUE(peer.send_all(pings(ping_count) + std::string{'\x81', static_cast<char>(0x80 | 4), '\0', '\0', '\0', '\0'} +
                              "done"));
    std::size_t pongs = 0;
    std::size_t texts = 0;
    while (pongs < ping_count || texts < 200) {
      std::optional<FramePeer::Frame> frame = peer.next_frame();
      ASSERT_TRUE(frame) << pongs << " pongs, " << texts << " texts";
      if (frame->opcode == 0xA) {
        EXPECT_EQ(frame->payload, std::string(125, 'p'));
        ++pongs;
      } else {
        ASSERT_EQ(frame->opcode, 0x1);
        EXPECT_EQ(frame->payload, fmt::format("t{}", texts));
        ++texts;
      }
    }
    ASSERT_EQ(text.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(text.get(), "done");
  }
}

}  // namespace
}  // namespace korvel::http
