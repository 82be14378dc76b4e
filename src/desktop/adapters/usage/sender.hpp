#pragma once
// One POST of one batch to the collector, and what its answer means. No collector exists by
// default: only an address given in KORVEL_USAGE_COLLECTOR_URL (https, or http to a loopback host,
// with the path "/v1/batch") is ever sent to.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace korvel::desktop::adapters::usage {

enum class SendOutcome : std::uint8_t { Delivered, Rejected, Retry };

// Called once with the outcome of a request, on whichever thread ended it.
using SendAnswer = std::function<void(SendOutcome)>;

// The bodies of a sequence of requests, handed over one at a time: the requests start with the
// first body while the writer still writes the rest. The writer pushes and then closes (a Closer
// closes it whatever happens); the requests take the bodies in order, waiting on the blocking pool
// for the next one, which the writer is writing at that moment.
class BatchFeed {
 public:
  class Closer {
   public:
    explicit Closer(std::shared_ptr<BatchFeed> feed) : feed_(std::move(feed)) {}
    ~Closer() { feed_->close(); }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

   private:
    std::shared_ptr<BatchFeed> feed_;
  };

  // A feed that holds these bodies and is closed.
  static std::shared_ptr<BatchFeed> of(std::vector<std::string> bodies);

  void push(std::string body);
  void close();
  // The next body; none once the feed is closed and taken empty. Waits for the writer.
  std::optional<std::string> next_blocking();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> bodies_;
  bool closed_ = false;
};

class UsageSender {
 public:
  virtual ~UsageSender() = default;
  // Starts one request with the batch as written on the wire (compact JSON) and returns at once.
  // A request that never ends (its pool went away first) destroys `answered` without calling it.
  virtual void send_batch(std::string body, SendAnswer answered) = 0;
  // Starts the requests of the feed's bodies one after another, in order, and returns at once.
  // Each outcome goes to `answered` as it comes; the first Retry ends the sequence. `finished` is
  // called after the last request made. A sequence that never ends destroys both without calling them.
  virtual void send_batches(std::shared_ptr<BatchFeed> bodies, SendAnswer answered, std::function<void()> finished) = 0;
  // Ends the request under way at once, and every later one as soon as it starts, each with the
  // outcome Retry: nothing may wait for the collector any more (the exit flush gave up). Any thread.
  virtual void abandon() = 0;
};

inline constexpr std::string_view collector_url_variable = "KORVEL_USAGE_COLLECTOR_URL";

// The address when it is acceptable; nothing when none is given, and nothing with one warning when
// the given one is not (the address itself is not logged).
std::optional<std::string> usage_collector_endpoint(std::optional<std::string_view> configured);
// The same for the value of KORVEL_USAGE_COLLECTOR_URL.
std::optional<std::string> usage_collector_endpoint_from_environment();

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
  void send_batches(std::shared_ptr<BatchFeed> bodies, SendAnswer answered, std::function<void()> finished) override;
  void abandon() override;

 private:
  struct Client;

  boost::asio::any_io_executor blocking_;
  std::shared_ptr<Client> client_;
};

}  // namespace korvel::desktop::adapters::usage
