// How long the program takes from its start to the first request its main server answers, against
// the floor of any start: the same program printing its version, plus opening and migrating a
// database in a fresh folder. The target is a ratio of at most 2. The idle program's memory (RSS)
// is reported too, with no device and with 200 registered devices, beside a bare process (this
// benchmark run with --bare-database) that only opens the same database: the program with its 200
// devices should stay within 30 MB of it.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "persistence/pool.hpp"
#include "program_start.hpp"
#include "ratio.hpp"
#include "support/log/log.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::bench {
namespace {

using tcp = boost::asio::ip::tcp;
using program::free_port;

// The main server's answer to a device's first request.
void wait_for_answer(std::uint16_t port) { program::wait_for_answer(port, "/client"); }

struct DataFolder {
  test::TempDir dir{"korvel-bench"};
  std::uint16_t port = free_port();
  DataFolder() { test_support::write_program_settings(dir.path(), port); }
  std::vector<std::string> environment() const { return test_support::program_environment(dir.path()); }
};

void BM_ColdStartToFirstAnswer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<DataFolder>();
    state.ResumeTiming();
    const program::Started started = program::start({KORVEL_BINARY}, folder->environment());
    wait_for_answer(folder->port);
    state.PauseTiming();
    program::stop(started);
    folder.reset();
    state.ResumeTiming();
  }
}

void BM_VersionAndFreshDatabase(benchmark::State& state) {
  support::log::set_console_enabled(false);
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<test::TempDir>("korvel-bench");
    state.ResumeTiming();
    ::waitpid(program::start({KORVEL_BINARY, "--version"}, {}).pid, nullptr, 0);
    std::optional<std::expected<persistence::DbHandles, persistence::PersistenceError>> handles;
    handles.emplace(persistence::create_pool(folder->path()));
    if (!*handles) state.SkipWithError("the database could not be made");
    state.PauseTiming();
    handles.reset();
    folder.reset();
    state.ResumeTiming();
  }
}

std::int64_t rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

constexpr int idle_devices = 200;
constexpr std::int64_t idle_target_kib = 30 * 1024;

// The bare process: opens the database in `folder` as the program does, says so with a file, and
// waits to be stopped.
int bare_database(const std::filesystem::path& folder) {
  support::log::set_console_enabled(false);
  auto handles = persistence::create_pool(folder);
  if (!handles) return 1;
  std::ofstream(folder / "bare-ready") << "ready";
  for (;;) ::pause();
}

std::int64_t bare_rss_kib(const std::filesystem::path& folder) {
  const program::Started bare = program::start({"/proc/self/exe", "--bare-database", folder.string()}, {});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(folder / "bare-ready") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::int64_t rss = rss_kib(bare.pid);
  program::stop(bare);
  std::filesystem::remove(folder / "bare-ready");
  return rss;
}

// Not a timing: the program's resident memory once started and with 200 devices registered, and
// that of the bare process on the database the program left behind.
void BM_IdleMemory(benchmark::State& state) {
  for (auto _ : state) {
    DataFolder folder;
    const program::Started started = program::start({KORVEL_BINARY}, folder.environment());
    wait_for_answer(folder.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t idle = rss_kib(started.pid);

    boost::asio::io_context context;
    std::vector<std::unique_ptr<boost::beast::websocket::stream<tcp::socket>>> devices;
    for (int i = 0; i < idle_devices; ++i) {
      auto device = std::make_unique<boost::beast::websocket::stream<tcp::socket>>(context);
      device->next_layer().connect({boost::asio::ip::address_v4::loopback(), folder.port});
      device->handshake("127.0.0.1:" + std::to_string(folder.port), "/ws/client");
      device->write(boost::asio::buffer(
          R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Device )" + std::to_string(i) +
          R"("}}})"));
      boost::beast::flat_buffer answer;
      device->read(answer);
      devices.push_back(std::move(device));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t busy = rss_kib(started.pid);
    program::stop(started);
    devices.clear();
    const std::int64_t bare = bare_rss_kib(folder.dir.path());
    state.counters["rss_idle_kib"] = static_cast<double>(idle);
    state.counters["rss_200_devices_kib"] = static_cast<double>(busy);
    state.counters["rss_bare_kib"] = static_cast<double>(bare);
    std::printf("idle memory: no device %lld KiB, 200 devices %lld KiB, bare process on the same database %lld KiB\n",
                static_cast<long long>(idle), static_cast<long long>(busy), static_cast<long long>(bare));
    // What the program holds beyond the bare process; none when it holds less (the bare process is
    // this benchmark's own binary, whose pages can outweigh the program's), which the verdict would
    // otherwise read as a figure not measured.
    const std::int64_t beyond = std::max<std::int64_t>(busy - bare, 0);
    verdict("idle memory with 200 devices over the bare process, KiB",
            idle > 0 && busy > 0 && bare > 0 ? static_cast<double>(beyond) : -1, at_most(static_cast<double>(idle_target_kib)));
  }
}

BENCHMARK(BM_ColdStartToFirstAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VersionAndFreshDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KORVEL_BENCH_RATIO("cold start to the first answer", "BM_ColdStartToFirstAnswer/real_time",
                   "BM_VersionAndFreshDatabase/real_time", at_most(2));

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--bare-database") return korvel::bench::bare_database(argv[2]);
  return korvel::bench::run_main(argc, argv, {"--benchmark_repetitions=5"});
}
