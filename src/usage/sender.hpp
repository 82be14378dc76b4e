#pragma once
// One POST of one batch to the collector, and what its answer means. The set-up gives the
// collector's address (desktop/usage_collector.hpp), checked already.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace korvel::usage {

enum class SendOutcome : std::uint8_t { Delivered, Rejected, Retry };

// Called once with the outcome of a request, on whichever thread ended it.
using SendAnswer = std::function<void(SendOutcome)>;

// Writes the body of the request `index` (from 0) of a sequence. It runs on the thread of the
// requests, so that nothing hands the bodies over between threads: each body after the first is
// written while the collector answers the request before it.
using BodyWriter = std::function<std::string(std::size_t index)>;

class UsageSender {
 public:
  virtual ~UsageSender() = default;
  // Starts one request with the batch as written on the wire (compact JSON) and returns at once.
  // A request that never ends (its pool went away first) destroys `answered` without calling it.
  virtual void send_batch(std::string body, SendAnswer answered) = 0;
  // Starts `count` requests one after another, in order, their bodies written by `write`, and
  // returns at once. Each outcome goes to `answered` as it comes; the first Retry ends the sequence
  // (the body after it may have been written meanwhile, and is never sent). `finished` is called
  // after the last request made. A sequence that never ends destroys all three without calling them.
  virtual void send_batches(std::size_t count, BodyWriter write, SendAnswer answered,
                            std::function<void()> finished) = 0;
  // Ends the request under way at once, and every later one as soon as it starts, each with the
  // outcome Retry: nothing may wait for the collector any more (the exit flush gave up). Any thread.
  virtual void abandon() = 0;
};

// The collector client: each request runs on the blocking pool so no runtime worker waits on it.
// A request whose answer nobody waits for any more is abandoned (or the sender destroyed) so that
// it leaves the pool at once rather than on its own time-out.
class CurlUsageSender final : public UsageSender {
 public:
  CurlUsageSender(std::string endpoint, boost::asio::any_io_executor blocking,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~CurlUsageSender() override;
  CurlUsageSender(const CurlUsageSender&) = delete;
  CurlUsageSender& operator=(const CurlUsageSender&) = delete;

  void send_batch(std::string body, SendAnswer answered) override;
  void send_batches(std::size_t count, BodyWriter write, SendAnswer answered,
                    std::function<void()> finished) override;
  void abandon() override;

 private:
  struct Client;

  boost::asio::any_io_executor blocking_;
  std::shared_ptr<Client> client_;
};

}  // namespace korvel::usage
