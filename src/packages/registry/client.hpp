#pragma once
// The registry client: GET base + "/v1/plugins", "/v1/iconsets" and "/v1/download/<id>/<version>"
// over libcurl. The base address comes from KORVEL_REGISTRY_URL; it must be https, or plain http to a
// loopback host. Redirects are followed only to https, at most 10; server certificates are always
// verified. A catalogue must arrive whole within the fetch time-out. An archive must connect in
// time, may not stall (below 1 KiB/s for 30 s), may not exceed 256 MiB and must arrive whole within
// the download time-out (10 minutes); a few archives arrive at once, the others wait their turn.
// Each request runs on the blocking pool, so no runtime worker waits on the network, and on a multi
// handle of its own, so that it can be ended at once: `abandon` ends them all (the program's exit
// does not wait for the registry), and an operation that is dropped before it completes (its
// awaiting task cancelled, or destroyed) ends its own transfer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "domain/ports/registry_port.hpp"
#include "support/async/mutex.hpp"

namespace korvel::packages::registry {

inline constexpr std::string_view registry_url_variable = "KORVEL_REGISTRY_URL";

struct RegistryClientOptions {
  std::chrono::milliseconds fetch_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // A download slower than this many bytes per second for this long is abandoned.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  std::size_t max_download_bytes = std::size_t{256} * 1024 * 1024;
  // The longest a whole download may take, however steadily its bytes come.
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
  // Downloads under way at once; the others wait for their turn off the pool. An archive holds its
  // pool thread for as long as it takes to arrive (minutes on a slow line), and the pool's other
  // work must not wait behind it: the icons of the window and of the devices, saves, the
  // database's checkpoints. The pool has four threads; two stay free of downloads.
  std::size_t max_downloads = 2;
  // Certificates the server's is checked against instead of the system's store (tests only).
  std::optional<std::string> ca_file{};
};

class RegistryClient final : public domain::RegistryPort {
 public:
  // Trailing "/" are removed from the base; nothing else of it changes. An unset base makes every
  // request fail with "no package registry is set up" and how to set one up, one that is not an
  // acceptable address with "builder error" (followed by " for url (<address>)" when the address
  // parses). A registry that does not answer at all (its name not found, no connection, no secure
  // connection, no answer in time) fails with "Could not reach the package registry at <base>: " and
  // why in plain words; what curl said goes to the log.
  RegistryClient(std::optional<std::string> base_url, boost::asio::any_io_executor blocking,
                 RegistryClientOptions options = {});

  boost::asio::awaitable<domain::Result<domain::RegistryPluginCatalogue>> fetch_plugins() override;
  boost::asio::awaitable<domain::Result<domain::RegistryIconsetCatalogue>> fetch_iconsets() override;
  boost::asio::awaitable<domain::Result<std::string>> download(std::string package_id, std::string version) override;

  const std::optional<std::string>& base_url() const { return base_url_; }

  // Ends every request under way at once, and every later one as soon as it starts, with the
  // failure of a request that could not be sent: the program is ending and its blocking pool must
  // not wait for the registry. Any thread.
  void abandon();
  // Lets requests start again after `abandon` (an exit that was cancelled); the ones it ended stay
  // failed. Any thread.
  void resume();

  // The requests under way, so that `abandon` can wake them.
  struct Requests;

 private:
  std::optional<std::string> base_url_;
  boost::asio::any_io_executor blocking_;
  RegistryClientOptions options_;
  std::shared_ptr<Requests> requests_;
  support::async::AsyncSemaphore download_turns_;
};

// The client over KORVEL_REGISTRY_URL (unset or empty: no registry is configured).
std::shared_ptr<RegistryClient> make_registry_client(boost::asio::any_io_executor blocking);

// Each byte of the UTF-8 text percent-encoded except ASCII letters, digits and "-._~".
std::string encode_path_segment(std::string_view text);

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view standard_reason_phrase(long status);

}  // namespace korvel::packages::registry
