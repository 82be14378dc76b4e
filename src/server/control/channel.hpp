#pragma once
// The running Developer Control Channel: its listener on 127.0.0.1 at a port the system chose, its
// serving task, and its descriptor file, which exists only while the channel runs.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/ports/development_link_service.hpp"
#include "domain/ports/plugin_service.hpp"

namespace korvel::server {
class ServingTask;
}

namespace korvel::server::control {

inline constexpr std::string_view control_host = "127.0.0.1";

struct ControlChannelInputs {
  std::shared_ptr<domain::PluginService> plugins;
  std::shared_ptr<domain::DevelopmentLinkService> development_links;
  std::filesystem::path descriptor_path;
  std::string app_version;
  std::chrono::milliseconds grace{5000};
  // Where the descriptor is written and removed; inline when empty.
  boost::asio::any_io_executor blocking;
};

class ControlChannel {
 public:
  // Binds, starts serving and writes the descriptor. When the descriptor cannot be written the
  // channel is shut down again (no file remains) and the error is returned.
  static boost::asio::awaitable<std::expected<std::shared_ptr<ControlChannel>, std::error_code>> start(
      boost::asio::any_io_executor executor, ControlChannelInputs inputs);

  // Stops serving, then removes the descriptor file (a failure is ignored). Any number of calls;
  // each returns once the channel is stopped.
  boost::asio::awaitable<void> shutdown() const;

  std::uint16_t port() const noexcept { return port_; }
  const std::filesystem::path& descriptor_path() const noexcept { return descriptor_path_; }

 private:
  ControlChannel(std::shared_ptr<ServingTask> task, std::uint16_t port, std::filesystem::path path,
                 boost::asio::any_io_executor blocking)
      : task_(std::move(task)), port_(port), descriptor_path_(std::move(path)), blocking_(std::move(blocking)) {}

  std::shared_ptr<ServingTask> task_;
  std::uint16_t port_;
  std::filesystem::path descriptor_path_;
  boost::asio::any_io_executor blocking_;
};

}  // namespace korvel::server::control
