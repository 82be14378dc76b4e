#pragma once
// The Developer Control Channel's router: every route under "/control", each endpoint checking the
// version header first in its own body. It answers only requests that name the channel's loopback
// address in Host (127.0.0.1 or localhost, with the channel's port) and that carry no Origin, so a
// web page in a browser on this machine cannot drive it.

#include <cstdint>
#include <memory>

#include "domain/ports/development_link_service.hpp"
#include "domain/ports/plugin_service.hpp"
#include "http/service.hpp"

namespace korvel::server::control {

struct ControlState {
  std::shared_ptr<domain::PluginService> plugins;
  std::shared_ptr<domain::DevelopmentLinkService> development_links;
};

class ControlRouter final : public http::HttpService {
 public:
  explicit ControlRouter(ControlState state) : state_(std::move(state)) {}

  // The port the channel listens on, for the Host check; set once, before serving starts.
  void set_port(std::uint16_t port) { port_ = port; }

  boost::asio::awaitable<http::Reply> handle(http::Request& request) override;

 private:
  boost::asio::awaitable<http::Response> route(http::Request& request);
  boost::asio::awaitable<http::Response> create_link(const http::Request& request);
  bool host_allowed(const http::Request& request) const;

  ControlState state_;
  std::uint16_t port_ = 0;
};

std::shared_ptr<ControlRouter> build_control_router(std::shared_ptr<domain::PluginService> plugins,
                                                    std::shared_ptr<domain::DevelopmentLinkService>
                                                        development_links);

}  // namespace korvel::server::control
