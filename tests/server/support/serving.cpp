/*
 * Binds a server to a free loopback port and spawns its serve loop on the runtime. The one-shot
 * sender and the future kept here are what stop() uses to end the loop and collect its result.
 */
#include "server/support/serving.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace korvel::server::testkit {

Serving::Serving(Runtime& runtime, std::shared_ptr<http::HttpService> service, http::ServeOptions options) {
  auto server = http::HttpServer::bind(runtime.executor(), "127.0.0.1", 0, std::move(service), options);
  if (!server) throw std::runtime_error("bind failed: " + server.error().message());
  port_ = server->port();
  auto [sender, receiver] = support::async::make_oneshot<std::monostate>();
  stop_.emplace(std::move(sender));
  done_ = boost::asio::co_spawn(runtime.executor(), server->serve(std::move(receiver)), boost::asio::use_future);
}

Serving::~Serving() {
  // A future gives its result once, so a test that called stop() itself is not stopped again.
  if (!stopped_) stop();
}

std::optional<std::string> Serving::stop() {
  stopped_ = true;
  stop_->send(std::monostate{});
  if (done_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    throw std::runtime_error("server did not stop");
  }
  return done_.get();
}

}  // namespace korvel::server::testkit
