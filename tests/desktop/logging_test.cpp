#include "desktop/logging.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support/full_pipe.hpp"
#include "test_support/slowdown.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop {
namespace {

using namespace std::chrono;

TEST(LogFilterTest, DirectivesByLevelAndByTargetPrefix) {
  struct Case {
    std::string_view directives;
    Level level;
    std::string_view target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"info", Level::info, "server", true},
      {"info", Level::debug, "server", false},
      {"warn,server=debug", Level::debug, "server::control", true},
      {"warn,server=debug", Level::info, "serverless", false},
      {"warn,server=debug", Level::info, "desktop_lib::startup", false},
      {"debug,desktop_lib=error", Level::warn, "desktop_lib::app", false},
      {"debug,desktop_lib=error", Level::debug, "persistence", true},
  };
  for (const Case& c : cases) {
    auto filter = LogFilter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->allows(c.level, c.target), c.allowed) << c.directives << " " << c.target;
  }
  for (std::string_view bad : {"", "loud", "server=", "=info", "info,x=y"}) EXPECT_FALSE(LogFilter::parse(bad)) << bad;
}

TEST(LogLine, TimestampLevelThreadTargetMessageAndFields) {
  const auto when = sys_days{year{2026} / 12 / 14} + hours{1} + minutes{18} + seconds{45} + microseconds{123456};
  const support::log::Event event{Level::info, "desktop_lib::startup", "setup complete", {{"port", 8723}}};
  EXPECT_EQ(format_log_line(when, event, 7u),
            "2026-12-14T01:18:45.123456Z  INFO ThreadId(07) desktop_lib::startup: setup complete port=8723");
  EXPECT_EQ(format_log_line(when, event, std::nullopt),
            "2026-12-14T01:18:45.123456Z  INFO desktop_lib::startup: setup complete port=8723");
  EXPECT_EQ(log_file_name(when), "korvel.log.2026-12-14");
}

TEST(LogFiles, EightDaysOfUseLeaveTheSevenNewestFiles) {
  test::TempDir dir;
  std::ofstream(dir / "notes.txt") << "kept";
  for (int day = 1; day <= 8; ++day) {
    std::ofstream(dir / log_file_name(sys_days{year{2026} / 12 / day})) << "line";
    prune_log_files(dir.path(), 7);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "korvel.log.2026-12-01"));
  for (int day = 2; day <= 8; ++day) EXPECT_TRUE(std::filesystem::exists(dir / log_file_name(sys_days{year{2026} / 12 / day})));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
}

// The console is a pipe that is full and not read, as a stopped terminal or a stalled reader leaves
// it: logging does not wait for it, the lines that do not fit in the queue are dropped, and once the
// pipe is read again the console tells how many: with what did arrive, every line is accounted for.
TEST(LogConsole, AFullConsoleHoldsUpNoCallerAndTheDroppedLinesAreCounted) {
  test::TempDir dir;
  test_support::FullPipe console;
  constexpr int logged = 10'000;
  auto guard = set_up_logging(LoggingOptions{dir / "logs", *LogFilter::parse("info"), false, {}, console.write_end});
  auto logging = std::async(std::launch::async, [] {
    for (int i = 0; i < logged; ++i) KLOG(info, "desktop_lib::app", "line", {{"n", i}});
  });
  const bool returned = logging.wait_for(test::slowed(seconds(20))) == std::future_status::ready;

  std::string text;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(console.read_end, buffer, sizeof(buffer))) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
  });
  guard.reset();
  console.close_write_end();
  reader.join();
  ASSERT_TRUE(returned) << "a caller waited for the console";

  std::size_t arrived = 0;
  std::uint64_t dropped = 0;
  std::size_t reports = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("desktop_lib::logging: log file directory") != std::string::npos ||
        line.find("desktop_lib::app: line n=") != std::string::npos) {
      ++arrived;
    }
    const std::string report = "desktop_lib::logging: console lines were dropped: the console did not keep up count=";
    if (const auto at = line.find(report); at != std::string::npos) {
      ++reports;
      dropped += std::stoull(line.substr(at + report.size()));
    }
  }
  EXPECT_GE(reports, 1u);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(arrived + dropped, static_cast<std::size_t>(logged) + 1);
}

TEST(LogFiles, TheFileGetsTheFilteredLinesWithoutColours) {
  test::TempDir dir;
  const auto day = sys_days{year{2026} / 12 / 14} + hours{3};
  {
    auto guard = set_up_logging(LoggingOptions{dir / "logs", *LogFilter::parse("info"), true, [day] { return day; }});
    KLOG(debug, "desktop_lib::app", "not written");
    KLOG(warn, "desktop_lib::app", "written", {{"n", 1}});
    guard->flush();
  }
  std::ifstream in(dir / "logs" / "korvel.log.2026-12-14");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("desktop_lib::logging: log file directory path="), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" WARN ThreadId("), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("desktop_lib::app: written n=1")) << lines[1];
  EXPECT_EQ(lines[1].find('\x1b'), std::string::npos);
}

// The day's file made a FIFO that is full and that nobody reads: it stands for a file system that
// does not answer, and the file's writer hangs in its next write. Read again, it lets the writer go.
class HangingDayFile {
 public:
  explicit HangingDayFile(const std::filesystem::path& file) {
    if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("no FIFO");
    reader_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0 || filler < 0) throw std::runtime_error("FIFO not opened");
    (void)::fcntl(filler, F_SETPIPE_SZ, 4096);
    const std::string lines(4096, '\n');
    while (::write(filler, lines.data(), lines.size()) > 0) {
    }
    ::close(filler);
  }
  ~HangingDayFile() {
    read_again();
    drain_.join();
    ::close(reader_);
  }
  HangingDayFile(const HangingDayFile&) = delete;
  HangingDayFile& operator=(const HangingDayFile&) = delete;

  // Reads what is written until the last writer closes the file.
  void read_again() {
    if (drain_.joinable()) return;
    ::fcntl(reader_, F_SETFL, 0);
    drain_ = std::thread([reader = reader_] {
      char buffer[4096];
      while (::read(reader, buffer, sizeof(buffer)) > 0) {
      }
    });
  }

 private:
  int reader_ = -1;
  std::thread drain_;
};

// The day's file of the log's folder in `dir`, the folder made.
std::filesystem::path day_file_in(const test::TempDir& dir) {
  std::filesystem::create_directories(dir / "logs");
  return dir / "logs" / "korvel.log.2026-12-14";
}

// The log set up over a day's file that hangs, with a line for it.
struct LogOverAHangingFile {
  LogOverAHangingFile() {
    const auto day = sys_days{year{2026} / 12 / 14};
    guard = set_up_logging(LoggingOptions{dir / "logs", *LogFilter::parse("info"), false, [day] { return day; }});
    KLOG(info, "desktop_lib::app", "behind a file that hangs");
  }
  test::TempDir dir;
  HangingDayFile file{day_file_in(dir)};
  std::unique_ptr<LogGuard> guard;
};

// A flush, such as the exit's watchdog makes before it ends the process, returns while the day's
// file hangs.
TEST(LogFiles, AFlushReturnsWhileTheFilesWriterHangs) {
  LogOverAHangingFile log;
  auto flushed = std::async(std::launch::async, [&log] { log.guard->flush(); });
  const bool returned = flushed.wait_for(test::slowed(seconds(5))) == std::future_status::ready;

  log.file.read_again();
  flushed.wait();
  log.guard.reset();
  EXPECT_TRUE(returned) << "the flush waited for the file's writer";
}

// At the program's end the log goes while the day's file hangs: its writer is left behind, and
// the program ends.
TEST(LogFiles, TheLogsTeardownReturnsWhileTheFilesWriterHangs) {
  LogOverAHangingFile log;
  auto ended = std::async(std::launch::async, [&log] { log.guard.reset(); });
  const bool returned = ended.wait_for(test::slowed(seconds(10))) == std::future_status::ready;

  // The writer left behind still has what it writes: read again, it finishes its lines and goes.
  log.file.read_again();
  ended.wait();
  EXPECT_TRUE(returned) << "the teardown waited for the file's writer";
}

}  // namespace
}  // namespace korvel::desktop

namespace korvel::desktop {
namespace {

TEST(LogPanic, AnUnexpectedStopIsWrittenToTheFileBeforeTheProcessEnds) {
  test::TempDir dir;
  const auto day = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14};
  EXPECT_DEATH(
      {
        auto guard = set_up_logging(LoggingOptions{dir / "logs", *LogFilter::parse("info"), false, [day] { return day; }});
        std::thread([] { throw std::runtime_error("broken invariant"); }).join();
      },
      "");
  std::ifstream in(dir / "logs" / "korvel.log.2026-12-14");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("ERROR ThreadId("), std::string::npos) << text;
  EXPECT_NE(text.find("desktop_lib::logging: panic panic=panicked: broken invariant backtrace="), std::string::npos)
      << text;
}

TEST(LogPanic, ABrokenInvariantEndsAsAPanicWithItsBacktraceInTheFile) {
  test::TempDir dir;
  const auto day = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14};
  EXPECT_DEATH(
      {
        auto guard = set_up_logging(LoggingOptions{dir / "logs", *LogFilter::parse("info"), false, [day] { return day; }});
        support::log::fatal("application::board_service", "Service part missing", {{"part", "writes"}});
      },
      "");
  std::ifstream in(dir / "logs" / "korvel.log.2026-12-14");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Once: in the panic's own event.
  const std::string described = "application::board_service: Service part missing part=writes";
  const std::size_t first = text.find(described);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(described, first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("desktop_lib::logging: panic panic=panicked: application::board_service: Service part missing "
                      "part=writes backtrace="),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace korvel::desktop
