#pragma once
// Blocking HTTP and WebSocket clients for server tests, on their own io_context.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::server::testkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientResponse {
  unsigned status = 0;
  HeaderList headers;
  std::string body;

  // The first value of the header, its name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct ClientRequest {
  std::string method = "GET";
  std::string target = "/";
  HeaderList headers;
  std::string body;
  // The Host header; "127.0.0.1:<port>" unless given.
  std::optional<std::string> host;
  unsigned version = 11;
};

// One request on a fresh connection. The target is sent exactly as given.
ClientResponse send(std::uint16_t port, const ClientRequest& request);
ClientResponse get(std::uint16_t port, std::string target, HeaderList headers = {});

// Writes `bytes` as they are and returns everything the server sent until it closed the connection
// (or a second passed).
std::string send_raw(std::uint16_t port, const std::string& bytes);

// Writes `bytes` as they are and then only listens, as a peer that never answers would: everything
// the server sent, and whether it closed the connection with no pause of `ms` milliseconds between.
struct RawExchange {
  std::string received;
  bool closed_by_server = false;
};
RawExchange send_raw_and_listen(std::uint16_t port, const std::string& bytes, int ms);

// One keep-alive connection for several requests.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  ClientResponse request(const ClientRequest& request);
  // True when the server closed the connection within `ms` milliseconds.
  bool closed_by_server(int ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A WebSocket client. The handshake offers `subprotocol` when it is not empty and sends `headers`
// besides its own. A read that gets nothing for 10 seconds fails.
class WsClient {
 public:
  WsClient(std::uint16_t port, std::string target, std::string subprotocol = {}, HeaderList headers = {});
  ~WsClient();
  // The Sec-WebSocket-Protocol of the 101 answer, empty when none.
  std::string accepted_subprotocol() const;
  void send_text(const std::string& text);
  // The next text message; nothing once the server closed.
  std::optional<std::string> read_text();
  // After read_text() gave nothing: the close code the server sent (0 when none).
  std::uint16_t close_code() const;
  std::string close_reason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::server::testkit
