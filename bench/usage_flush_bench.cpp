// A flush of 1000 queued events to a collector on 127.0.0.1 (ten batches), against ten plain curl
// POSTs of the same ten bodies to the same collector: building the batches and the hops to the
// blocking pool may add little to the requests themselves.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "usage/reporter.hpp"
#include "ratio.hpp"

namespace usage = korvel::usage;

namespace {

// Answers every request with 200, one connection at a time.
class LoopbackCollector {
 public:
  // The port is left at zero, so the kernel picks a free one, and getsockname reads it back for
  // the url. The thread starts last, once the socket that serve() polls is listening.
  LoopbackCollector() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 64);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/batch";
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, the join waits for it, and only then is the
  // descriptor closed, so serve() never polls a closed one.
  ~LoopbackCollector() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }
  const std::string& url() const { return url_; }

 private:
  void serve() {
    std::vector<char> buffer(1 << 16);
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      // The 20 ms timeout lets an idle loop look at stopping_ again, which bounds the destructor's
      // wait.
      if (poll(&ready, 1, 20) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string data;
      // npos means the end of the headers has not been seen yet; after that, need is the length of
      // the whole request.
      std::size_t need = std::string::npos;
      while (need == std::string::npos || data.size() < need) {
        ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        data.append(buffer.data(), static_cast<std::size_t>(got));
        auto end = data.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          // The search text is 15 characters long, hence at + 15, and stoul stops at the line's
          // end. With the blank line found at offset 150 and a length of 2000, need becomes 150 +
          // 4 + 2000 = 2154. Without the header the body counts as empty.
          auto at = data.find("ontent-Length: ");
          std::size_t body = at == std::string::npos ? 0 : std::stoul(data.substr(at + 15));
          need = end + 4 + body;
        }
      }
      static constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // MSG_NOSIGNAL turns a client that has already hung up into a failed send instead of a
      // SIGPIPE that would end the process.
      send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(connection);
    }
  }

  int listener_ = -1;
  std::string url_;
  // Atomic because the destructor's thread writes it while the serving thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class FixedUtc final : public usage::UsageUtcClock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
};

// Queues 1000 identical events in a new state. The sender holds an executor of the blocking pool,
// so that pool must outlive the state.
std::shared_ptr<usage::UsageReporterState> filled_state(const std::string& url, boost::asio::thread_pool& blocking) {
  auto state = std::make_shared<usage::UsageReporterState>();
  state->analytics_id = "3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f";
  state->platform = usage::UsagePlatform{"0.9.0", "Linux", "x86_64", "12 (6.1.0)", "en-US", "1920x1080@1"};
  state->utc = std::make_shared<FixedUtc>();
  state->clock = std::make_shared<usage::SystemUsageClock>();
  state->exit = std::make_shared<usage::ExitDeadline>();
  state->sender = std::make_shared<usage::CurlUsageSender>(url, blocking.get_executor());
  for (int i = 0; i < 1000; ++i) {
    usage::queue_usage_event(*state, usage::UsageEventRecord{"action_added"}.with_property("action_type", "system.delay"));
  }
  return state;
}

}  // namespace

// Timed on the runtime, from the reporter's call of the flush to its end, as the reporter task runs
// it: the benchmark's own hand-offs to that runtime and back are not the flush's.
static void BM_UsageFlushThousand(benchmark::State& bench) {
  // Destruction runs in reverse, so both pools are gone before the collector stops answering.
  LoopbackCollector collector;
  boost::asio::thread_pool runtime{2};
  boost::asio::thread_pool blocking{2};
  for (auto _ : bench) {
    // A flush empties the queue, so each iteration needs a newly filled state; manual timing keeps
    // this set-up out of the result.
    auto state = filled_state(collector.url(), blocking);
    auto timed = [](std::shared_ptr<usage::UsageReporterState> flushed) -> boost::asio::awaitable<double> {
      const auto started = std::chrono::steady_clock::now();
      co_await usage::flush_batch(flushed);
      co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // get() blocks until the coroutine has ended, so the queue can be read on this thread
    // afterwards.
    bench.SetIterationTime(boost::asio::co_spawn(runtime, timed(state), boost::asio::use_future).get());
    if (!state->queue.empty()) bench.SkipWithError("the flush left events queued");
  }
}
BENCHMARK(BM_UsageFlushThousand)->Unit(benchmark::kMillisecond)->UseManualTime();

// What the flush spends on the bodies alone.
static void BM_BuildTenBatches(benchmark::State& bench) {
  boost::asio::thread_pool blocking{1};
  auto state = filled_state("http://127.0.0.1:9/v1/batch", blocking);
  for (auto _ : bench) {
    // Nothing is dropped from the queue between calls, so all ten encode the same first 100
    // events.
    for (int b = 0; b < 10; ++b) benchmark::DoNotOptimize(usage::encode_usage_batch(*state, 100));
  }
}
BENCHMARK(BM_BuildTenBatches)->Unit(benchmark::kMillisecond);

static void BM_TenPlainCurlPosts(benchmark::State& bench) {
  LoopbackCollector collector;
  boost::asio::thread_pool blocking{1};
  auto state = filled_state(collector.url(), blocking);
  std::vector<std::string> bodies;
  for (int b = 0; b < 10; ++b) {
    bodies.push_back(usage::encode_usage_batch(*state, 100));
    // Encoding leaves the events queued; dropping them moves on to the next 100, so 1000 events
    // give ten different slices.
    state->queue.drop_front(100);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : bench) {
    for (const auto& body : bodies) {
      CURL* easy = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
      curl_easy_setopt(easy, CURLOPT_URL, collector.url().c_str());
      // libcurl keeps only this pointer and does not copy the body, so bodies must stay unchanged
      // until the transfer ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_perform(easy);
      // The handle refers to the header list during the transfer, so the list is freed only after
      // it.
      curl_slist_free_all(headers);
      curl_easy_cleanup(easy);
    }
  }
}
// Wall time is measured because this thread mostly waits for the collector, which CPU time would
// miss.
BENCHMARK(BM_TenPlainCurlPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The names carry the suffixes that UseManualTime and UseRealTime add, and must change with them.
// If the ten POSTs take 4 ms, the flush may take up to 6 ms.
KORVEL_BENCH_RATIO("usage flush of 1000 events vs 10 plain curl POSTs", "BM_UsageFlushThousand/manual_time",
                   "BM_TenPlainCurlPosts/real_time", korvel::bench::at_most(1.5));
KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=5");
