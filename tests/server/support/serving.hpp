#pragma once
// Serving an HttpService on 127.0.0.1 at a free port for the duration of a test.

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "http/server.hpp"
#include "server/support/runtime.hpp"

namespace korvel::server::testkit {

class Serving {
 public:
  Serving(Runtime& runtime, std::shared_ptr<http::HttpService> service, http::ServeOptions options = {});
  ~Serving();

  std::uint16_t port() const { return port_; }
  // Signals the shutdown and waits for serve() to return.
  std::optional<std::string> stop();

 private:
  std::optional<support::async::OneShotSender<std::monostate>> stop_;
  std::future<std::optional<std::string>> done_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};

}  // namespace korvel::server::testkit
