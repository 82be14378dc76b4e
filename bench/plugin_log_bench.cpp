// A plugin's own log taking one batch of 1,000 output lines while its file is already at its bound:
// the writer waits only until the batch is kept and queued for the file executor, which writes it
// (here with the compaction the batch sets off) while the writer goes on; that is waited for
// outside the timing. The baseline formats the same 1,000 lines
// as the log does (local time, level, trimmed text, line feed) and appends them with one write to a
// file of the same size. Both sides are handed the same batch, built once outside the timing, and
// run interleaved. Target: ratio at most 2.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "deck_database.hpp"
#include "packages/plugin/log.hpp"
#include "ratio.hpp"
#include "support/text/unicode.hpp"
#include "support/uuid.hpp"

namespace {

namespace asio = boost::asio;
namespace plugin = korvel::packages::plugin;

constexpr int batch_lines = 1000;
// About what a chatty plugin prints per line.
const std::string line_text(160, 'x');

std::vector<plugin::PluginLogLine> batch() {
  std::vector<plugin::PluginLogLine> lines;
  lines.reserve(batch_lines);
  for (int i = 0; i < batch_lines; ++i) lines.push_back(plugin::PluginLogLine{"INFO", line_text});
  return lines;
}

struct Folder {
  Folder() : path(std::filesystem::temp_directory_path() / ("korvel-plugin-log-" + korvel::support::new_uuid_v4())) {
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return done.get();
}

void BM_PluginLogBatchAtBound(benchmark::State& state) {
  Folder folder;
  asio::io_context io;
  asio::thread_pool files(2);
  auto opened = plugin::open_plugin_log_blocking(folder.path / "logs" / "flood.log", files.get_executor());
  if (!opened) korvel::bench::die(opened.error());
  std::shared_ptr<plugin::PluginLog> log = *opened;
  const std::vector<plugin::PluginLogLine> lines = batch();
  // Two batches bring the file to its bound of 2,000 lines.
  for (int i = 0; i < 2; ++i) run(io, plugin::write_plugin_log_lines(log, lines));
  for (auto _ : state) {
    run(io, plugin::write_plugin_log_lines(log, lines));
    state.PauseTiming();
    // The compaction left 1,000 lines; one more batch brings the file back to its bound.
    run(io, log->settled());
    run(io, plugin::write_plugin_log_lines(log, lines));
    run(io, log->settled());
    state.ResumeTiming();
  }
  log.reset();
  files.join();
}
BENCHMARK(BM_PluginLogBatchAtBound)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The batch's text as the log's file holds it.
std::string formatted(const std::vector<plugin::PluginLogLine>& lines) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::size_t room = 0;
  for (const auto& line : lines) room += stamp_size + line.level.size() + line.line.size() + 3;
  std::string text;
  text.reserve(room);
  for (const auto& line : lines) {
    const std::string_view trimmed = korvel::support::text::trim(line.line);
    if (trimmed.empty()) continue;
    text.append(stamp, stamp_size).append(1, ' ').append(line.level).append(1, ' ').append(trimmed).append(1, '\n');
  }
  return text;
}

void write_text(int fd, const std::string& text) {
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    korvel::bench::die("the baseline write failed");
  }
}

void BM_WriteBatchAlone(benchmark::State& state) {
  Folder folder;
  const std::filesystem::path path = folder.path / "alone.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) korvel::bench::die("cannot open the baseline file");
  const std::vector<plugin::PluginLogLine> lines = batch();
  // At its bound, as the candidate's file is.
  for (int i = 0; i < 2; ++i) write_text(fd, formatted(lines));
  const off_t bound = ::lseek(fd, 0, SEEK_END);
  for (auto _ : state) {
    write_text(fd, formatted(lines));
    state.PauseTiming();
    if (::ftruncate(fd, bound) != 0) korvel::bench::die("the baseline truncate failed");
    state.ResumeTiming();
  }
  ::close(fd);
}
BENCHMARK(BM_WriteBatchAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

KORVEL_BENCH_RATIO("plugin log: a 1,000-line batch to a log at its bound vs writing the batch alone",
                   "BM_PluginLogBatchAtBound/real_time", "BM_WriteBatchAlone/real_time", korvel::bench::at_most(2));
KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=9");
