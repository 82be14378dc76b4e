#include "server/support/http_client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/message.hpp"

namespace korvel::server::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Reads what arrives within `ms` milliseconds: the bytes, or 0 once the peer closed; -1 when
// nothing came in time.
long receive_within(tcp::socket& socket, char* data, std::size_t size, int ms) {
  pollfd fd{socket.native_handle(), POLLIN, 0};
  if (::poll(&fd, 1, ms) <= 0) return -1;
  const ssize_t n = ::recv(socket.native_handle(), data, size, 0);
  return n < 0 ? 0 : n;
}

tcp::socket connect(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

bhttp::request<bhttp::string_body> to_message(std::uint16_t port, const ClientRequest& request) {
  bhttp::request<bhttp::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(request.version);
  message.set(bhttp::field::host, request.host.value_or("127.0.0.1:" + std::to_string(port)));
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  if (!request.body.empty() || request.method == "POST") {
    message.body() = request.body;
    message.prepare_payload();
  }
  return message;
}

ClientResponse from_message(const bhttp::response<bhttp::string_body>& message) {
  ClientResponse response;
  response.status = message.result_int();
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = message.body();
  return response;
}

ClientResponse exchange(tcp::socket& socket, beast::flat_buffer& buffer, std::uint16_t port,
                        const ClientRequest& request) {
  auto message = to_message(port, request);
  bhttp::write(socket, message);
  // Interim answers (100 Continue) come before the real one.
  for (;;) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(request.method == "HEAD");
    parser.body_limit(64 * 1024 * 1024);
    bhttp::read(socket, buffer, parser);
    if (parser.get().result_int() / 100 != 1) return from_message(parser.get());
  }
}

}  // namespace

std::optional<std::string> ClientResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (http::iequals(key, name)) return value;
  }
  return std::nullopt;
}

ClientResponse send(std::uint16_t port, const ClientRequest& request) {
  asio::io_context io;
  tcp::socket socket = connect(io, port);
  beast::flat_buffer buffer;
  return exchange(socket, buffer, port, request);
}

ClientResponse get(std::uint16_t port, std::string target, HeaderList headers) {
  ClientRequest request;
  request.target = std::move(target);
  request.headers = std::move(headers);
  return send(port, request);
}

RawExchange send_raw_and_listen(std::uint16_t port, const std::string& bytes, int ms) {
  asio::io_context io;
  tcp::socket socket = connect(io, port);
  asio::write(socket, asio::buffer(bytes));
  RawExchange exchange;
  char chunk[4096];
  for (;;) {
    const long n = receive_within(socket, chunk, sizeof chunk, ms);
    if (n <= 0) {
      exchange.closed_by_server = n == 0;
      return exchange;
    }
    exchange.received.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string send_raw(std::uint16_t port, const std::string& bytes) {
  return send_raw_and_listen(port, bytes, 1000).received;
}

struct HttpConnection::Impl {
  asio::io_context io;
  tcp::socket socket;
  beast::flat_buffer buffer;
  std::uint16_t port;
  explicit Impl(std::uint16_t p) : socket(connect(io, p)), port(p) {}
};

HttpConnection::HttpConnection(std::uint16_t port) : impl_(std::make_unique<Impl>(port)) {}
HttpConnection::~HttpConnection() = default;

ClientResponse HttpConnection::request(const ClientRequest& request) {
  return exchange(impl_->socket, impl_->buffer, impl_->port, request);
}

bool HttpConnection::closed_by_server(int ms) {
  char byte = 0;
  return receive_within(impl_->socket, &byte, 1, ms) == 0;
}

struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::string subprotocol;
  std::uint16_t code = 0;
  std::string reason;
};

WsClient::WsClient(std::uint16_t port, std::string target, std::string subprotocol, HeaderList headers)
    : impl_(std::make_unique<Impl>()) {
  impl_->ws.next_layer() = connect(impl_->io, port);
  // A server that never answers fails the read instead of hanging the test.
  timeval limit{10, 0};
  ::setsockopt(impl_->ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  impl_->ws.set_option(websocket::stream_base::decorator([subprotocol, headers](websocket::request_type& req) {
    if (!subprotocol.empty()) req.set(bhttp::field::sec_websocket_protocol, subprotocol);
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  websocket::response_type answer;
  impl_->ws.handshake(answer, "127.0.0.1:" + std::to_string(port), target);
  impl_->subprotocol = std::string(answer[bhttp::field::sec_websocket_protocol]);
}

WsClient::~WsClient() = default;

std::string WsClient::accepted_subprotocol() const { return impl_->subprotocol; }

void WsClient::send_text(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

std::optional<std::string> WsClient::read_text() {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  impl_->ws.read(buffer, ec);
  if (ec) {
    impl_->code = impl_->ws.reason().code;
    impl_->reason = std::string(impl_->ws.reason().reason.data(), impl_->ws.reason().reason.size());
    return std::nullopt;
  }
  return beast::buffers_to_string(buffer.data());
}

std::uint16_t WsClient::close_code() const { return impl_->code; }
std::string WsClient::close_reason() const { return impl_->reason; }

}  // namespace korvel::server::testkit
