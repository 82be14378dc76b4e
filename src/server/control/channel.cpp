/*
 * Brings the control channel up and takes it down again. Starting goes router, bind, port, serving
 * task, descriptor: the file comes last because it carries the port, which is known only after the
 * bind. Stopping hands the removal of that file to the serving task as its clean-up step. Both
 * file operations go through one helper that picks the executor they run on.
 */
#include "server/control/channel.hpp"

#include <utility>

#include "server/control/descriptor.hpp"
#include "server/control/protocol.hpp"
#include "server/control/router.hpp"
#include "http/server.hpp"
#include "server/messages/link_request.hpp"
#include "server/serving_task.hpp"
#include "support/async/blocking.hpp"

namespace korvel::server::control {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The descriptor's file work: on `blocking`, or here when there is none. What escapes it comes back
// as an I/O error, as any other failure to write or remove the file.
template <class F>
asio::awaitable<std::error_code> file_work(asio::any_io_executor blocking, F work) {
  if (!blocking) co_return work();
  auto done = co_await support::async::run_blocking(std::move(blocking), std::move(work));
  co_return done ? *done : std::make_error_code(std::errc::io_error);
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<ControlChannel>, std::error_code>> ControlChannel::start(
    asio::any_io_executor executor, ControlChannelInputs inputs) {
  auto router = build_control_router(std::move(inputs.plugins), std::move(inputs.development_links));
  http::ServeOptions options;
  options.body_limit = messages::max_link_request_bytes;
  options.grace = inputs.grace;
  // Port 0 lets the system pick a free port, so the real number has to be read back from the bound
  // server.
  auto server = http::HttpServer::bind(executor, std::string(control_host), 0, router, options);
  if (!server) co_return std::unexpected(server.error());
  const std::uint16_t port = server->port();
  // The router was built before the port existed. It gets the number here, ahead of the spawn, so
  // that no request is served without it.
  router->set_port(port);

  auto task = ServingTask::spawn(executor, std::move(*server),
                                 {"server::control", "Developer Control Channel stopped with an error",
                                  "Control Channel task failed during shutdown"});
  // The constructor is private, which std::make_shared could not reach.
  std::shared_ptr<ControlChannel> channel(
      new ControlChannel(std::move(task), port, inputs.descriptor_path, inputs.blocking));

  ControlDescriptor descriptor{CONTROL_PROTOCOL_VERSION, std::string(control_host), port,
                               std::string(control_base_path), inputs.app_version};
  // The closure owns copies of the path and the descriptor, since it may run on another executor.
  auto write = [path = inputs.descriptor_path, descriptor = std::move(descriptor)] {
    return write_descriptor_blocking(path, descriptor);
  };
  auto writing = file_work(inputs.blocking, std::move(write));
  if (std::error_code ec = co_await std::move(writing)) {
    // This also removes an earlier descriptor at the same path, which a failed write leaves in
    // place.
    co_await channel->shutdown();
    co_return std::unexpected(ec);
  }
  co_return channel;
}

asio::awaitable<void> ControlChannel::shutdown() const {
  // Path and executor are captured by value, so the clean-up does not reach back into the channel
  // object.
  return task_->shutdown([path = descriptor_path_, blocking = blocking_]() -> asio::awaitable<void> {
    auto remove = [path] {
      std::error_code ignored;
      fs::remove(path, ignored);
      // Returned only because file_work expects an error code; the caller drops it.
      return ignored;
    };
    auto removing = file_work(blocking, std::move(remove));
    (void)co_await std::move(removing);
  });
}

}  // namespace korvel::server::control
