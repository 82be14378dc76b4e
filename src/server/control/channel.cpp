#include "server/control/channel.hpp"

#include <utility>

#include "server/control/descriptor.hpp"
#include "server/control/protocol.hpp"
#include "server/control/router.hpp"
#include "server/http/server.hpp"
#include "server/messages/link_request.hpp"
#include "server/serving_task.hpp"

namespace korvel::server::control {

namespace asio = boost::asio;
namespace fs = std::filesystem;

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
  std::shared_ptr<ControlChannel> channel(new ControlChannel(std::move(task), port, inputs.descriptor_path));

  const ControlDescriptor descriptor{CONTROL_PROTOCOL_VERSION, std::string(control_host), port,
                                     std::string(control_base_path), inputs.app_version};
  if (std::error_code ec = write_descriptor(channel->descriptor_path_, descriptor)) {
    co_await channel->shutdown();
    co_return std::unexpected(ec);
  }
  co_return channel;
}

asio::awaitable<void> ControlChannel::shutdown() const {
  return task_->shutdown([path = descriptor_path_]() -> asio::awaitable<void> {
    std::error_code ignored;
    fs::remove(path, ignored);
    co_return;
  });
}

}  // namespace korvel::server::control
