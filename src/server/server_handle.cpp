#include "server/server_handle.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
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
}

ServerError ServerError::bind(std::uint16_t port, std::error_code source) {
  return ServerError(Kind::Bind, port, source);
}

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
};

asio::awaitable<void> ServerHandle::shutdown() const {
  std::shared_ptr<control::ControlChannel> control = impl_->control;
  // The main server is stopped and awaited before the control channel is signalled.
  return impl_->main->shutdown([control]() -> asio::awaitable<void> { co_await control->shutdown(); });
}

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
  auto listener = http::HttpServer::bind(executor, inputs.bind_address, inputs.port, router, options);
  const auto give_up = std::chrono::steady_clock::now() + inputs.bind_retry;
  if (!listener && listener.error() == std::errc::address_in_use && inputs.bind_retry.count() > 0) {
    KLOG(info, "server::http", "The port is taken; it is tried again for a while",
         {{"port", inputs.port}, {"milliseconds", inputs.bind_retry.count()}});
  }
  asio::steady_timer pause(executor);
  while (!listener && listener.error() == std::errc::address_in_use && std::chrono::steady_clock::now() < give_up) {
    pause.expires_after(bind_retry_pause);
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
  impl->port = listener->port();
  impl->control = std::move(*control);
  // Devices are answered only once the descriptor is written, so that a tool reading it finds the
  // program serving.
  impl->main = ServingTask::spawn(
      executor, std::move(*listener),
      {"server", "Server stopped with an error", "Server task failed during shutdown"});
  co_return ServerHandle(std::move(impl));
}

}  // namespace korvel::server
