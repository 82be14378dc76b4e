// Static file serving: a 100 KB file under /client, fetched over 50 keep-alive connections at once,
// from our main router against a minimal file server written straight on the same HTTP library,
// both served by the same number of threads in this same run.
//
// The ratio line reads as our throughput over the baseline's: above 1 we serve more requests per
// second, below 1 fewer.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "ratio.hpp"
#include "server/router.hpp"
#include "http/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr unsigned server_threads = 4;
constexpr unsigned client_threads = 4;
constexpr int connections = 50;
// A round moves 2000 × 102,400 = 204,800,000 body bytes, on average 40 requests per connection.
constexpr int requests_per_iteration = 2000;
constexpr std::size_t file_size = 100 * 1024;
// Failures come back as an error code in the result tuple instead of being thrown, so each
// coroutine has to check `ec` itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// An io_context with its threads, for the servers and for the load client.
class Threads {
 public:
  // The work guard keeps `run()` from returning while nothing is queued yet. `threads_` is
  // declared last, so the context and the guard exist before a thread uses them.
  explicit Threads(unsigned n) : work_(context_.get_executor()) {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~Threads() {
    // Dropping the guard alone would still leave `run()` waiting for suspended operations;
    // `stop()` makes it return regardless, so the joins finish.
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "korvel-bench-XXXXXX").string();
    // `mkdtemp` replaces the X's in place, which is why the pattern is a mutable string.
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "resources" / "client");
    std::ofstream(root / "resources" / "client" / "file.bin") << std::string(file_size, 'k');
  }
  ~Fixture() { fs::remove_all(root); }
  fs::path root;
};

Fixture& fixture() {
  // Built on first use and removed at program exit, so both servers read the same file.
  static Fixture f;
  return f;
}

// The baseline: what a minimal file server on the library looks like.
asio::awaitable<void> baseline_connection(tcp::socket socket, fs::path doc_root) {
  beast::tcp_stream stream(std::move(socket));
  // Kept across requests, since a read may take in bytes beyond the message it returns.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request<bhttp::string_body> request;
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, request, use_tuple);
    if (ec) break;
    // The leading slash has to go: joining `doc_root` with an absolute path would discard
    // `doc_root`. "/client/file.bin" becomes "client/file.bin" below it.
    const std::string path = (doc_root / std::string(request.target()).substr(1)).string();
    bhttp::file_body::value_type body;
    beast::error_code open_error;
    body.open(path.c_str(), beast::file_mode::scan, open_error);
    // A file that does not open ends the connection without an answer, which the load client
    // counts as a failed request.
    if (open_error) break;
    bhttp::response<bhttp::file_body> response{bhttp::status::ok, request.version()};
    response.set(bhttp::field::content_type, "application/octet-stream");
    response.body() = std::move(body);
    // Sets Content-Length from the opened file's size, so the client can tell where the body ends
    // on a connection that stays open.
    response.prepare_payload();
    response.keep_alive(request.keep_alive());
    auto [write_error, written] = co_await bhttp::async_write(stream, response, use_tuple);
    if (write_error || !request.keep_alive()) break;
  }
}

// The acceptor is held by reference and belongs to the caller; closing it makes the pending accept
// fail, which ends this loop.
asio::awaitable<void> baseline_accept(tcp::acceptor& acceptor, fs::path doc_root) {
  for (;;) {
    // Each connection gets a strand of its own, so its handlers never run at the same time on two
    // of the server threads.
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), use_tuple);
    if (ec) co_return;
    asio::co_spawn(socket.get_executor(), baseline_connection(std::move(socket), doc_root), asio::detached);
  }
}

// The load client: `connections` keep-alive connections that share out the requests of one round.
class Load {
 public:
  // Connects synchronously, so all connections are open before the first round starts.
  explicit Load(std::uint16_t port) {
    for (int i = 0; i < connections; ++i) {
      streams_.push_back(std::make_unique<beast::tcp_stream>(asio::make_strand(client_.context())));
      streams_.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
  }

  // Fetches the file `total` times; false when any answer was not the whole file.
  bool round(int total) {
    // The coroutines hold references to these two locals, so `round` must not return before every
    // future is ready.
    std::atomic<int> left{total};
    std::atomic<bool> ok{true};
    std::vector<std::future<void>> done;
    for (auto& stream : streams_) {
      done.push_back(asio::co_spawn(stream->get_executor(), fetch(*stream, left, ok), asio::use_future));
    }
    for (auto& d : done) d.get();
    return ok;
  }

 private:
  static asio::awaitable<void> fetch(beast::tcp_stream& stream, std::atomic<int>& left, std::atomic<bool>& ok) {
    beast::flat_buffer buffer;
    bhttp::request<bhttp::empty_body> request{bhttp::verb::get, "/client/file.bin", 11};
    request.set(bhttp::field::host, "127.0.0.1");
    request.keep_alive(true);
    // `fetch_sub` returns the value before the subtraction: with 2000 to share, those who see 2000
    // down to 1 send a request, and whoever sees 0 or less stops. Without failures `left` ends at
    // -50, one extra step per connection.
    while (left.fetch_sub(1) > 0) {
      auto [ec, n] = co_await bhttp::async_write(stream, request, use_tuple);
      bhttp::response<bhttp::string_body> response;
      // After a failed write the read is skipped and `ec` keeps the write's error.
      if (!ec) std::tie(ec, n) = co_await bhttp::async_read(stream, buffer, response, use_tuple);
      if (ec || response.body().size() != file_size) {
        // Only this connection gives up; the others go on sharing out what is left.
        ok = false;
        co_return;
      }
    }
  }

  // Declared before `streams_` so that the streams are destroyed while their context still exists.
  Threads client_{client_threads};
  std::vector<std::unique_ptr<beast::tcp_stream>> streams_;
};

void run_rounds(benchmark::State& state, std::uint16_t port) {
  // Connecting stays outside the timed loop, and the connections are closed again by the time this
  // function returns, before the caller shuts its server down.
  Load load(port);
  for (auto _ : state) {
    if (!load.round(requests_per_iteration)) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  // Counts requests as items, so the reported items per second are requests per second.
  state.SetItemsProcessed(state.iterations() * requests_per_iteration);
}

void BM_KorvelStatic(benchmark::State& state) {
  Threads threads(server_threads);
  asio::thread_pool blocking(1);
  const fs::path root = fixture().root;
  korvel::server::ServerConfig config{root / "resources" / "client", root / "data", root / "resources" / "plugins",
                                            root / "data" / "development-plugins", nullptr};
  auto router = korvel::server::build_http_router({}, config, blocking.get_executor());
  // Port 0 lets the system pick a free port; `server->port()` hands it to the load client.
  auto server = korvel::http::HttpServer::bind(threads.context().get_executor(), "127.0.0.1", 0, router);
  if (!server) {
    state.SkipWithError("bind failed");
    return;
  }
  auto [stop, stop_signal] = korvel::support::async::make_oneshot<std::monostate>();
  auto served = asio::co_spawn(threads.context(), server->serve(std::move(stop_signal)), asio::use_future);
  run_rounds(state, server->port());
  // Order matters: signal the stop, wait until `serve` has finished, and only then join the pool
  // the router was given.
  stop.send(std::monostate{});
  served.get();
  blocking.join();
}

void BM_BeastBaseline(benchmark::State& state) {
  Threads threads(server_threads);
  tcp::acceptor acceptor(threads.context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const fs::path doc_root = fixture().root / "resources";
  asio::co_spawn(acceptor.get_executor(), baseline_accept(acceptor, doc_root), asio::detached);
  run_rounds(state, acceptor.local_endpoint().port());
  std::promise<void> closed;
  // The handler captures `acceptor` and `closed` by reference, so the wait below keeps both alive
  // until it has run.
  asio::post(acceptor.get_executor(), [&] {
    acceptor.close();
    closed.set_value();
  });
  closed.get_future().wait();
}

}  // namespace

// The work happens on other threads, so wall-clock time is measured rather than the CPU time of
// the benchmark's own thread. These settings also become part of the benchmark's name, so changing
// the minimum time means changing the names in the ratio below.
BENCHMARK(BM_KorvelStatic)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BeastBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Baseline time over our time: our throughput over the baseline's.
KORVEL_BENCH_RATIO("static file throughput, ours over the baseline's",
                   "BM_BeastBaseline/min_time:2.000/real_time", "BM_KorvelStatic/min_time:2.000/real_time",
                   korvel::bench::at_least(0.8));

KORVEL_BENCH_MAIN();
