#pragma once
// One POST of one batch to the collector, and what its answer means. No collector exists by
// default: only an address given in KORVEL_USAGE_COLLECTOR_URL (https, or http to a loopback host,
// with the path "/v1/batch") is ever sent to.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace korvel::desktop::adapters::usage {

enum class SendOutcome : std::uint8_t { Delivered, Rejected, Retry };

class UsageSender {
 public:
  virtual ~UsageSender() = default;
  // The batch as written on the wire (compact JSON).
  virtual boost::asio::awaitable<SendOutcome> send_batch(std::string body) = 0;
};

inline constexpr std::string_view collector_url_variable = "KORVEL_USAGE_COLLECTOR_URL";

// The address when it is acceptable; nothing when none is given, and nothing with one warning when
// the given one is not (the address itself is not logged).
std::optional<std::string> usage_collector_endpoint(std::optional<std::string_view> configured);
// The same for the value of KORVEL_USAGE_COLLECTOR_URL.
std::optional<std::string> usage_collector_endpoint_from_environment();

// The collector client: each request runs on the blocking pool so no runtime worker waits on it;
// an abandoned request ends there on its own time-out and its answer is dropped.
class CurlUsageSender final : public UsageSender {
 public:
  CurlUsageSender(std::string endpoint, boost::asio::any_io_executor blocking,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~CurlUsageSender() override;
  CurlUsageSender(const CurlUsageSender&) = delete;
  CurlUsageSender& operator=(const CurlUsageSender&) = delete;

  boost::asio::awaitable<SendOutcome> send_batch(std::string body) override;

 private:
  struct Client;

  boost::asio::any_io_executor blocking_;
  std::shared_ptr<Client> client_;
};

}  // namespace korvel::desktop::adapters::usage
