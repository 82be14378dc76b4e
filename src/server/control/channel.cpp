#include "server/control/channel.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/control/descriptor.hpp"
#include "server/control/protocol.hpp"
#include "server/control/router.hpp"
#include "http/server.hpp"
#include "server/messages/link_request.hpp"
#include "server/serving_task.hpp"

namespace korvel::server::control {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

asio::awaitable<std::error_code> write_here(fs::path path, ControlDescriptor descriptor) {
  co_return write_descriptor_blocking(path, descriptor);
}

asio::awaitable<void> remove_here(fs::path path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  co_return;
}

// Runs `work` on `blocking`, or here when there is none.
template <class T>
asio::awaitable<T> on_blocking(asio::any_io_executor blocking, asio::awaitable<T> work) {
  if (!blocking) co_return co_await std::move(work);
  co_return co_await asio::co_spawn(blocking, std::move(work), asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<ControlChannel>, std::error_code>> ControlChannel::start(
    asio::any_io_executor executor, ControlChannelInputs inputs) {
  auto router = build_control_router(std::move(inputs.plugins), std::move(inputs.development_links));
  http::ServeOptions options;
  options.body_limit = messages::max_link_request_bytes;
  options.grace = inputs.grace;
  auto server = http::HttpServer::bind(executor, std::string(control_host), 0, router, options);
  if (!server) co_return std::unexpected(server.error());
  const std::uint16_t port = server->port();
  router->set_port(port);

  auto task = ServingTask::spawn(executor, std::move(*server),
                                 {"server::control", "Developer Control Channel stopped with an error",
                                  "Control Channel task failed during shutdown"});
  std::shared_ptr<ControlChannel> channel(
      new ControlChannel(std::move(task), port, inputs.descriptor_path, inputs.blocking));

  ControlDescriptor descriptor{CONTROL_PROTOCOL_VERSION, std::string(control_host), port,
                               std::string(control_base_path), inputs.app_version};
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  auto writing = on_blocking(inputs.blocking, write_here(inputs.descriptor_path, std::move(descriptor)));
  if (std::error_code ec = co_await std::move(writing)) {
    co_await channel->shutdown();
    co_return std::unexpected(ec);
  }
  co_return channel;
}

asio::awaitable<void> ControlChannel::shutdown() const {
  return task_->shutdown([path = descriptor_path_, blocking = blocking_]() -> asio::awaitable<void> {
    auto removing = on_blocking(blocking, remove_here(path));
    co_await std::move(removing);
  });
}

}  // namespace korvel::server::control
