#include "desktop/logging.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace korvel::desktop {

namespace {

namespace log = support::log;
constexpr std::string_view logging_target = "desktop_lib::logging";
constexpr std::string_view file_prefix = "korvel.log.";
constexpr std::size_t queue_limit = 128'000;
constexpr std::size_t files_kept = 7;

std::optional<Level> level_from(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error},
  };
  for (const auto& [name, level] : names) {
    if (text == name) return level;
  }
  return std::nullopt;
}

std::string_view padded_level(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
  }
  return " INFO";
}

std::string_view colour_of(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

unsigned thread_number() {
  static std::atomic<unsigned> next{1};
  thread_local const unsigned mine = next.fetch_add(1);
  return mine;
}

std::tm utc_parts(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

class FilteredSink : public log::Sink {
 public:
  explicit FilteredSink(LogFilter filter) : filter_(std::move(filter)) {}
  bool wants(Level level, std::string_view target) const override { return filter_.allows(level, target); }

 private:
  LogFilter filter_;
};

// The console line of an event: the file's line without the thread, the level coloured if asked.
std::string console_line(const log::Event& event, bool colours) {
  std::string line = format_log_line(std::chrono::system_clock::now(), event, std::nullopt);
  if (colours) {
    // Colour only the level.
    const std::size_t at = line.find(padded_level(event.level));
    if (at != std::string::npos) {
      line.insert(at + 5, "\x1b[0m");
      line.insert(at, colour_of(event.level));
    }
  }
  line += '\n';
  return line;
}

// False once the descriptor takes no more (its reader went away).
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The console behind a bounded queue and a writer thread of its own, so that a stopped terminal or
// a pipe nobody reads holds up that thread alone, never the thread that logs. The queue holds at
// most `console_queue_limit` lines; a line that finds it full is dropped and counted, and the count
// is written to the console once the writer has got through to it again.
class ConsoleOutput final : public FilteredSink {
 public:
  ConsoleOutput(LogFilter filter, bool colours, int fd)
      : FilteredSink(std::move(filter)), colours_(colours), state_(std::make_shared<State>()) {
    state_->fd = fd;
    // The thread owns the state with this output, so that one stuck in a write at the end can be
    // left behind.
    writer_ = std::thread([state = state_] { run(*state); });
  }

  ~ConsoleOutput() override { stop(); }

  void write(const log::Event& event) override {
    std::string line = console_line(event, colours_);
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    if (state_->queue.size() >= console_queue_limit) {
      ++state_->dropped;
      return;
    }
    state_->queue.push_back(std::move(line));
    state_->wake.notify_one();
  }

  // Waits for the lines queued so far to be written, for at most `console_wait`.
  void flush() {
    std::unique_lock lock(state_->mutex);
    state_->drained.wait_for(lock, console_wait, [this] { return state_->queue.empty() && !state_->busy; });
  }

  // The lines queued are given `console_wait` to go out. A writer still stuck in a write after that
  // is left to the process's end.
  void stop() {
    flush();
    bool stuck = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping) return;
      state_->stopping = true;
      stuck = state_->busy || !state_->queue.empty();
      state_->wake.notify_one();
    }
    if (!writer_.joinable()) return;
    if (stuck) {
      writer_.detach();
    } else {
      writer_.join();
    }
  }

 private:
  static constexpr std::size_t console_queue_limit = 4096;
  static constexpr std::chrono::milliseconds console_wait{500};

  struct State {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::string> queue;
    std::uint64_t dropped = 0;
    bool busy = false;
    bool stopping = false;
  };

  static void run(State& state) {
    // A console whose reader has gone fails the write instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool open = true;
    std::unique_lock lock(state.mutex);
    for (;;) {
      state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
      if (state.queue.empty() && state.stopping) break;
      std::deque<std::string> batch;
      batch.swap(state.queue);
      state.busy = true;
      lock.unlock();
      std::string text;
      for (const std::string& line : batch) text += line;
      if (open) open = write_all(state.fd, text);
      lock.lock();
      const std::uint64_t dropped = std::exchange(state.dropped, 0);
      lock.unlock();
      if (dropped != 0 && open) {
        const log::Event report{Level::warn, std::string(logging_target),
                                "console lines were dropped: the console did not keep up",
                                {{"count", dropped}}};
        open = write_all(state.fd, format_log_line(std::chrono::system_clock::now(), report, std::nullopt) + "\n");
      }
      lock.lock();
      state.busy = false;
      state.drained.notify_all();
    }
  }

  bool colours_;
  std::shared_ptr<State> state_;
  std::thread writer_;
};

// The day's file, opened close-on-exec ("e"): no process the program starts (nor the program that
// replaces it at a restart) may hold it open for writing.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { close(); }

  bool is_open() const { return file_ != nullptr; }
  void open(const std::filesystem::path& path) {
    close();
    file_ = std::fopen(path.c_str(), "ae");
  }
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  void write_line(const std::string& line) {
    if (file_ == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
  }
  void flush() {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

// The daily file behind a bounded queue and one writer thread. The thread owns what it writes
// with this output, so that one stuck in a write at the end (a file system that hangs) can be left
// behind.
class FileOutput final : public FilteredSink, public LogGuard {
 public:
  FileOutput(LogFilter filter, std::filesystem::path folder,
             std::function<std::chrono::system_clock::time_point()> now)
      : FilteredSink(std::move(filter)), now_(std::move(now)), state_(std::make_shared<State>()) {
    state_->folder = std::move(folder);
    state_->open_for(now_());
    writer_ = std::thread([state = state_] { run(*state); });
  }

  ~FileOutput() override { stop(); }

  bool opened() const { return state_->out.is_open(); }

  void write(const log::Event& event) override {
    const auto when = now_();
    std::string line = format_log_line(when, event, thread_number());
    std::lock_guard lock(state_->mutex);
    if (state_->queue.size() >= queue_limit) return;
    state_->queue.push_back({when, std::move(line)});
    state_->wake.notify_one();
  }

  // Waits for the lines queued so far to be written, for at most `file_wait`: a file system that
  // hangs holds up the writer alone, never the caller (the exit's watchdog among them). The writer
  // flushes the file after every batch, so once it is through the lines are in the file.
  void flush() override { flush_within(file_wait); }

  // As flush, for at most `limit` (a panic gives the disk a little longer).
  void flush_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->drained.wait_for(lock, limit, [this] { return state_->queue.empty() && !state_->busy; });
  }

  // The writer is given `file_wait` to write what is queued and end. One still stuck in a write
  // after that is left to the process's end: the program's exit never waits on the file system.
  void stop() {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    state_->wake.notify_one();
    const bool finished = state_->drained.wait_for(lock, file_wait, [this] { return state_->finished; });
    lock.unlock();
    if (!writer_.joinable()) return;
    if (finished) {
      writer_.join();
    } else {
      writer_.detach();
    }
  }

 private:
  static constexpr std::chrono::milliseconds file_wait{1000};

  struct Pending {
    std::chrono::system_clock::time_point when;
    std::string line;
  };

  struct State {
    std::filesystem::path folder;
    // The file and its name belong to the writer once it runs.
    LogFile out;
    std::string current;
    std::mutex mutex;
    std::condition_variable wake;
    // Told when a batch is written and when the writer ends.
    std::condition_variable drained;
    std::deque<Pending> queue;
    bool busy = false;
    bool stopping = false;
    bool finished = false;

    void open_for(std::chrono::system_clock::time_point when) {
      const std::string name = log_file_name(when);
      if (name == current && out.is_open()) return;
      out.close();
      current = name;
      out.open(folder / name);
      prune_log_files(folder, files_kept);
    }
  };

  static void run(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
      if (state.queue.empty() && state.stopping) break;
      std::deque<Pending> batch;
      batch.swap(state.queue);
      state.busy = true;
      lock.unlock();
      for (Pending& pending : batch) {
        state.open_for(pending.when);
        state.out.write_line(pending.line);
      }
      state.out.flush();
      lock.lock();
      state.busy = false;
      state.drained.notify_all();
    }
    lock.unlock();
    state.out.flush();
    lock.lock();
    state.finished = true;
    state.drained.notify_all();
  }

  std::function<std::chrono::system_clock::time_point()> now_;
  std::shared_ptr<State> state_;
  std::thread writer_;
};

// The guard handed to the caller: the file output stays registered as a sink until it goes.
class InstalledLog final : public LogGuard {
 public:
  InstalledLog(std::shared_ptr<FileOutput> file, std::shared_ptr<ConsoleOutput> console)
      : file_(std::move(file)), console_(std::move(console)) {}
  ~InstalledLog() override {
    log::remove_sink(file_);
    log::remove_sink(console_);
    file_->stop();
    console_->stop();
    log::set_console_enabled(true);
  }
  void flush() override {
    file_->flush();
    console_->flush();
  }

 private:
  std::shared_ptr<FileOutput> file_;
  std::shared_ptr<ConsoleOutput> console_;
};

std::weak_ptr<FileOutput>& installed_file() {
  static std::weak_ptr<FileOutput> file;
  return file;
}

std::weak_ptr<ConsoleOutput>& installed_console() {
  static std::weak_ptr<ConsoleOutput> console;
  return console;
}

std::string backtrace_text() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += fmt::format("{:>3}: {}\n", i, names != nullptr ? names[i] : "?");
  }
  std::free(names);  // NOLINT: backtrace_symbols allocates with malloc
  return out;
}

// How long a panic waits for the log file's queue to be written before the process ends.
constexpr std::chrono::milliseconds panic_flush_limit{2000};

// The "panic" event with the backtrace of the thread that ends, written out before the process ends.
[[noreturn]] void panic(const std::string& what) {
  log::emit(Level::error, logging_target, "panic", {{"panic", "panicked: " + what}, {"backtrace", backtrace_text()}});
  if (auto file = installed_file().lock()) file->flush_within(panic_flush_limit);
  if (auto console = installed_console().lock()) console->flush();
  std::abort();
}

[[noreturn]] void log_panic() {
  std::string what = "unknown failure";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "a non-standard exception";
    }
  }
  panic(what);
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  std::size_t start = 0;
  while (start <= directives.size()) {
    const std::size_t comma = std::min(directives.find(',', start), directives.size());
    std::string_view entry = directives.substr(start, comma - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string_view::npos) {
        auto level = level_from(entry);
        if (!level) return std::nullopt;
        filter.directives_.push_back({"", *level});
      } else {
        auto level = level_from(entry.substr(equals + 1));
        if (!level || equals == 0) return std::nullopt;
        filter.directives_.push_back({std::string(entry.substr(0, equals)), *level});
      }
    }
    start = comma + 1;
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

LogFilter LogFilter::from_environment() {
  const char* text = std::getenv("KORVEL_LOG");
  if (text != nullptr) {
    if (auto parsed = parse(text)) return *parsed;
  }
  return *parse("info");
}

bool LogFilter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& directive : directives_) {
    const bool matches = directive.target.empty() || target == directive.target ||
                         (target.starts_with(directive.target) &&
                          target.substr(directive.target.size()).starts_with("::"));
    if (matches && (best == nullptr || directive.target.size() >= best->target.size())) best = &directive;
  }
  return best != nullptr && level >= best->level;
}

std::string format_log_line(std::chrono::system_clock::time_point when, const support::log::Event& event,
                            std::optional<unsigned> thread) {
  const std::tm parts = utc_parts(when);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count() % 1'000'000;
  std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} ", parts.tm_year + 1900,
                                 parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                                 micros, padded_level(event.level));
  if (thread) line += fmt::format("ThreadId({:02}) ", *thread);
  line += event.target;
  line += ": ";
  line += event.render();
  return line;
}

std::string log_file_name(std::chrono::system_clock::time_point when) {
  const std::tm parts = utc_parts(when);
  return fmt::format("{}{:04}-{:02}-{:02}", file_prefix, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

void prune_log_files(const std::filesystem::path& folder, std::size_t keep) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // "korvel.log.YYYY-MM-DD": the date sorts as text.
    if (name.size() == file_prefix.size() + 10 && name.starts_with(file_prefix)) files.push_back(entry.path());
  }
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i + keep < files.size(); ++i) std::filesystem::remove(files[i], error);
}

std::filesystem::path log_folder(const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir) return *data_dir / "logs";
  std::error_code error;
  return std::filesystem::temp_directory_path(error) / "Korvel" / "logs";
}

bool colours_from_environment() {
  const char* value = std::getenv("NO_COLOR");
  return value == nullptr || *value == '\0';
}

std::unique_ptr<LogGuard> set_up_logging(LoggingOptions options) {
  std::error_code ignored;
  std::filesystem::create_directories(options.folder, ignored);
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  auto file = std::make_shared<FileOutput>(options.filter, options.folder, options.now);
  if (!file->opened()) {
    std::fprintf(stderr, "failed to init log appender: cannot open a log file in %s\n", options.folder.c_str());
    std::abort();
  }
  auto console = std::make_shared<ConsoleOutput>(options.filter, options.colours, options.console_fd);
  log::set_console_enabled(false);
  log::add_sink(file);
  log::add_sink(console);
  installed_file() = file;
  installed_console() = console;
  KLOG(info, logging_target, "log file directory", {{"path", options.folder.string()}});
  std::set_terminate(log_panic);
  // A broken invariant (support::log::fatal) ends as a panic does.
  log::set_fatal_handler(panic);
  return std::make_unique<InstalledLog>(file, console);
}

}  // namespace korvel::desktop
