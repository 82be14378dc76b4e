/*
 * Brings the main HTTP server and the control channel up as one unit and takes them down again in
 * order. start_server first gets a listening socket, by adopting one or binding one, then starts
 * the control channel, and spawns the serving task last, so its error returns all come before
 * anything is served. What must outlive the start sits in one Impl that copies of a handle share:
 * the serving task, the control channel and a duplicate of the listening descriptor. An atomic
 * exchange passes that duplicate to one taker, either the caller of take_listener or the close at
 * shutdown or destruction.
 */
#include "server/server_handle.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/control/channel.hpp"
#include "http/server.hpp"
#include "server/serving_task.hpp"
#include "support/log/log.hpp"

namespace korvel::server {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds bind_retry_pause{100};

// Whether `fd` is a TCP socket that listens at `address`:`port`.
bool listens_at(int fd, const std::string& address, std::uint16_t port) {
  int listening = 0;
  int type = 0;
  socklen_t length = sizeof(listening);
  // SO_ACCEPTCONN reads 1 only after listen() was called. A number that is no open socket makes
  // the call itself fail, so a stale descriptor also ends here as false.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 1) return false;
  length = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  // Large enough for either address family, so the family can be read before the cast to the
  // matching type.
  sockaddr_storage bound{};
  length = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return false;
  boost::system::error_code ec;
  // The overload with an error code does not throw on text that is no IP literal; such an address
  // simply counts as no match.
  const asio::ip::address wanted = asio::ip::make_address(address, ec);
  if (ec) return false;
  if (bound.ss_family == AF_INET && wanted.is_v4()) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(bound);
    return ntohs(v4.sin_port) == port && ntohl(v4.sin_addr.s_addr) == wanted.to_v4().to_uint();
  }
  if (bound.ss_family == AF_INET6 && wanted.is_v6()) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(bound);
    const auto bytes = wanted.to_v6().to_bytes();
    // No byte swap is needed for the address, as both arrays hold it in network order.
    return ntohs(v6.sin6_port) == port && std::memcmp(v6.sin6_addr.s6_addr, bytes.data(), bytes.size()) == 0;
  }
  // Mixed families never match, not even the IPv6 wildcard with a wanted 0.0.0.0.
  return false;
}

}  // namespace

ServerError ServerError::bind(std::uint16_t port, std::error_code source) {
  return ServerError(Kind::Bind, port, source);
}

// The port is stored as 0 because to_string prints none for this kind.
ServerError ServerError::control_channel(std::error_code source) {
  return ServerError(Kind::ControlChannel, 0, source);
}

std::string ServerError::to_string() const {
  if (kind_ == Kind::Bind) return fmt::format("could not bind server to port {}: {}", port_, source_.message());
  return fmt::format("could not start the Developer Control Channel: {}", source_.message());
}

struct ServerHandle::Impl {
  std::shared_ptr<ServingTask> main;
  std::uint16_t port = 0;
  std::shared_ptr<control::ControlChannel> control;
  std::atomic<int> kept_listener{-1};

  void close_kept_listener() {
    // The exchange leaves -1 behind, so however many callers race here or in take_listener, only
    // one of them gets the descriptor and it is closed once.
    if (const int fd = kept_listener.exchange(-1); fd >= 0) ::close(fd);
  }
  ~Impl() { close_kept_listener(); }
};

asio::awaitable<void> ServerHandle::shutdown() const {
  // This is a plain function that returns the task's awaitable, so the handle may be gone before
  // the wait ends. The copy captured below keeps Impl alive until the control channel is down.
  std::shared_ptr<Impl> impl = impl_;
  // The main server is stopped and awaited before the control channel is signalled. A stopped
  // server that no restart took over refuses connections at once.
  return impl_->main->shutdown([impl]() -> asio::awaitable<void> {
    impl->close_kept_listener();
    co_await impl->control->shutdown();
  });
}

int ServerHandle::take_listener() const { return impl_->kept_listener.exchange(-1); }

std::uint16_t ServerHandle::port() const { return impl_->port; }

std::uint16_t ServerHandle::control_port() const { return impl_->control->port(); }

asio::awaitable<std::expected<ServerHandle, ServerError>> start_server(asio::any_io_executor executor,
                                                                       StartServerInputs inputs) {
  auto router = server::build_http_router(std::move(inputs.upgrade_routes), std::move(inputs.config),
                                        inputs.blocking);
  http::ServeOptions options;
  options.grace = inputs.grace;
  options.head_timeout = http::request_head_timeout;
  options.idle_timeout = http::keep_alive_idle_timeout;
  options.caps = http::ConnectionCaps{};
  options.connection_executors = std::move(inputs.connection_executors);
  // Empty when nothing was handed over or the socket did not match; holds an error when the
  // adoption itself failed. Either way the start falls back to binding.
  std::optional<std::expected<http::HttpServer, std::error_code>> adopted;
  if (inputs.handed_listener >= 0) {
    if (listens_at(inputs.handed_listener, inputs.bind_address, inputs.port)) {
      adopted = http::HttpServer::adopt(executor, inputs.handed_listener, router, options);
    } else {
      KLOG(info, "server::http", "The port changed since the restart began; it is bound anew", {{"port", inputs.port}});
      ::close(inputs.handed_listener);
    }
  }
  auto listener = adopted && *adopted ? std::move(*adopted)
                                      : http::HttpServer::bind(executor, inputs.bind_address, inputs.port, router, options);
  // The first attempt is already made here. With a `bind_retry` of 0 the deadline has passed by
  // the time the loop tests it, so no second attempt follows; with 1000 ms there is room for about
  // ten.
  const auto give_up = std::chrono::steady_clock::now() + inputs.bind_retry;
  if (!listener && listener.error() == std::errc::address_in_use && inputs.bind_retry.count() > 0) {
    KLOG(info, "server::http", "The port is taken; it is tried again for a while",
         {{"port", inputs.port}, {"milliseconds", inputs.bind_retry.count()}});
  }
  asio::steady_timer pause(executor);
  // Only a port in use is worth waiting for. Another error, such as a missing permission, leaves
  // the loop at once and is returned below.
  while (!listener && listener.error() == std::errc::address_in_use && std::chrono::steady_clock::now() < give_up) {
    pause.expires_after(bind_retry_pause);
    // as_tuple hands the timer's error back as a value instead of throwing it; the loop condition
    // alone decides whether to go on.
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    listener = http::HttpServer::bind(executor, inputs.bind_address, inputs.port, router, options);
  }
  if (!listener) co_return std::unexpected(ServerError::bind(inputs.port, listener.error()));

  // Built as a named value: GCC 12 destroys an aggregate temporary inside a co_await twice.
  control::ControlChannelInputs control_inputs{std::move(inputs.plugins), std::move(inputs.development_links),
                                               std::move(inputs.descriptor_path), std::move(inputs.app_version),
                                               inputs.grace, inputs.blocking};
  auto control = co_await control::ControlChannel::start(executor, std::move(control_inputs));
  // Without its control channel the program does not serve at all: the main listener closes here.
  if (!control) co_return std::unexpected(ServerError::control_channel(control.error()));

  auto impl = std::make_shared<ServerHandle::Impl>();
  // Asked of the listener rather than copied from the inputs, since a requested port of 0 leaves
  // the choice to the system.
  impl->port = listener->port();
  // Kept for a restart to hand over; without it a restart binds the port again, as it once did.
  impl->kept_listener.store(listener->duplicate_listener());
  impl->control = std::move(*control);
  // Devices are answered only once the descriptor is written, so that a tool reading it finds the
  // program serving.
  impl->main = ServingTask::spawn(
      executor, std::move(*listener),
      {"server", "Server stopped with an error", "Server task failed during shutdown"});
  co_return ServerHandle(std::move(impl));
}

}  // namespace korvel::server
