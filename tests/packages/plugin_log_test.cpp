// A plugin's own log file: created with its folder, one trimmed entry per output line with its
// level, each batch appended, the file compacted to the last 1000 entries once it holds more than
// 2000 (by a rename, on the file executor), an existing file read back; a writer waits for the
// file only when the queue is past its bound.

#include "packages/plugin/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "packages/fixtures.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::packages::plugin {
namespace {

using test_support::run_async;

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string numbered(int from, int to, std::string_view ending) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "old " + std::to_string(i) + std::string(ending);
  return text;
}

TEST(PluginLog, OpeningCreatesTheFolderAndAnEmptyFileThatBlankLinesLeaveAlone) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "clock" / "logs" / "clock.log";
  auto log = open_plugin_log_blocking(path);
  ASSERT_TRUE(log) << log.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  run_async(write_plugin_log_line(*log, "INFO", " \t\r\n "));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(PluginLog, EntriesAreTrimmedStampedAndLevelledAndTheFileHoldsExactlyThem) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "logs" / "clock.log";
  auto log = open_plugin_log_blocking(path);
  ASSERT_TRUE(log) << log.error();
  run_async(write_plugin_log_line(*log, "INFO", "  ready \xE2\x80\x83"));
  run_async(write_plugin_log_line(*log, "ERROR", "\tfailed"));
  const std::vector<std::string> lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  const std::regex entry(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (INFO|ERROR) .*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, entry)) << line;
  EXPECT_EQ(lines[0].substr(20), "INFO ready");
  EXPECT_EQ(lines[1].substr(20), "ERROR failed");
}

TEST(PluginLog, AnExistingFileIsReadBackItsLast1000LinesAndTheNextWriteKeeps1000) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> first_kept;  // the first two entries after opening
  };
  const std::vector<Case> cases = {
      {"1500 lines", numbered(1, 1500, "\n"), {"old 501", "old 502"}},
      {"carriage returns and no final line feed", numbered(1, 1499, "\r\n") + "old 1500", {"old 501", "old 502"}},
      {"bytes that are not UTF-8", "bad \xFF\xFE here\n" + numbered(2, 2, "\n"), {"bad \xEF\xBF\xBD\xEF\xBF\xBD here", "old 2"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "logs" / "clock.log";
    testing::write_file(path, c.content);
    auto log = open_plugin_log_blocking(path);
    ASSERT_TRUE(log) << c.name << ": " << log.error();
    // Opening writes nothing.
    EXPECT_EQ(std::filesystem::file_size(path), c.content.size()) << c.name;
    std::vector<std::string> kept = run_async((*log)->entries());
    ASSERT_GE(kept.size(), 2u) << c.name;
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + 2), c.first_kept) << c.name;
    run_async(write_plugin_log_line(*log, "INFO", "new"));
    const std::vector<std::string> lines = file_lines(path);
    // Appended behind what the file held, on a line of its own.
    const std::size_t before = static_cast<std::size_t>(std::count(c.content.begin(), c.content.end(), '\n')) +
                               (c.content.ends_with('\n') ? 0 : 1);
    EXPECT_EQ(lines.size(), before + 1) << c.name;
    EXPECT_EQ(lines.back().substr(20), "INFO new") << c.name;
  }
}

TEST(PluginLog, OpeningOnTheFileExecutorReadsTheFileBackThereAndAMissingFolderIsMade) {
  test::TempDir dir;
  boost::asio::thread_pool files(1);
  const std::filesystem::path path = dir / "logs" / "clock.log";
  testing::write_file(path, numbered(1, 1200, "\n"));
  auto log = run_async(open_plugin_log(path, files.get_executor()));
  ASSERT_TRUE(log) << log.error();
  const std::vector<std::string> kept = run_async((*log)->entries());
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front(), "old 201");
  EXPECT_EQ(kept.back(), "old 1200");
  // What the opener cannot do comes back as its text, as in place.
  std::filesystem::create_symlink(path, dir / "logs" / "link.log");
  EXPECT_FALSE(run_async(open_plugin_log(dir / "logs" / "link.log", files.get_executor())));
  auto fresh = run_async(open_plugin_log(dir / "new" / "logs" / "fresh.log", files.get_executor()));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "new" / "logs" / "fresh.log"));
  log->reset();
  fresh->reset();
  files.join();
}

std::vector<PluginLogLine> batch(int from, int to) {
  std::vector<PluginLogLine> lines;
  for (int i = from; i <= to; ++i) {
    lines.push_back(PluginLogLine{i % 2 == 0 ? "ERROR" : "INFO", " line " + std::to_string(i)});
    if (i == from + 500) lines.push_back(PluginLogLine{"INFO", "  "});
  }
  return lines;
}

TEST(PluginLog, BatchesAreAppendedInOrderUntilTheFilePassesItsBoundAndIsCompactedToTheKeptLines) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "logs" / "flood.log";
  boost::asio::thread_pool files(2);
  auto log = open_plugin_log_blocking(path, files.get_executor());
  ASSERT_TRUE(log) << log.error();
  run_async(write_plugin_log_line(*log, "INFO", "first"));
  run_async(write_plugin_log_lines(*log, batch(1, 1000)));
  run_async((*log)->settled());
  std::vector<std::string> lines = file_lines(path);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0].substr(20), "INFO first");
  EXPECT_EQ(lines[1].substr(20), "INFO line 1");
  EXPECT_EQ(lines[2].substr(20), "ERROR line 2");
  EXPECT_EQ(lines.back().substr(20), "ERROR line 1000");

  // The second batch passes the bound: the file is replaced by one of the last 1000 entries. A
  // file opened before keeps reading the old one whole.
  std::ifstream before(path, std::ios::binary);
  run_async(write_plugin_log_lines(*log, batch(1001, 2000)));
  run_async((*log)->settled());
  lines = file_lines(path);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front().substr(20), "INFO line 1001");
  EXPECT_EQ(lines.back().substr(20), "ERROR line 2000");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".compacting"));
  std::size_t old_lines = 0;
  for (std::string line; std::getline(before, line);) ++old_lines;
  // The passing batch went only into the new file: the old one is read as it was.
  EXPECT_EQ(old_lines, 1001u);

  // Later batches append to the new file.
  run_async(write_plugin_log_line(*log, "INFO", "after"));
  run_async((*log)->settled());
  lines = file_lines(path);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.back().substr(20), "INFO after");
  EXPECT_EQ(run_async((*log)->entries()).size(), 1000u);
  log->reset();
  files.join();
}

TEST(PluginLog, ACompactionWritesExactlyTheLast1000EntriesHoweverTheBatchesFall) {
  struct Case {
    const char* name;
    std::vector<int> batches;  // lines per batch; the last one passes the bound
  };
  const std::vector<Case> cases = {
      {"batches of 600", {600, 600, 600, 600}},
      {"batches of 700", {700, 700, 700}},
      {"a batch larger than what is kept", {1500, 600}},
      {"one line after a full file", {2000, 1}},
  };
  const std::regex entry(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (INFO|ERROR) line (\d+))");
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "logs" / "flood.log";
    boost::asio::thread_pool files(1);
    auto log = open_plugin_log_blocking(path, files.get_executor());
    ASSERT_TRUE(log) << log.error();
    int written = 0;
    for (int lines : c.batches) {
      run_async(write_plugin_log_lines(*log, batch(written + 1, written + lines)));
      written += lines;
    }
    run_async((*log)->settled());
    const std::vector<std::string> lines = file_lines(path);
    ASSERT_EQ(lines.size(), 1000u) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(lines[i], parts, entry)) << c.name << ": " << lines[i];
      const int number = written - 999 + static_cast<int>(i);
      EXPECT_EQ(parts[2], std::to_string(number)) << c.name;
      EXPECT_EQ(parts[1], number % 2 == 0 ? "ERROR" : "INFO") << c.name;
    }
    EXPECT_EQ(run_async((*log)->entries()), lines) << c.name;
    log->reset();
    files.join();
  }
}

TEST(PluginLog, ALogFileRemovedMeanwhileIsMadeAgainByTheCompaction) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "logs" / "flood.log";
  boost::asio::thread_pool files(2);
  auto log = open_plugin_log_blocking(path, files.get_executor());
  ASSERT_TRUE(log) << log.error();
  run_async(write_plugin_log_lines(*log, batch(1, 1000)));
  std::filesystem::remove(path);
  // Past the bound: there is no file left to trade places with, and the kept entries still land.
  run_async(write_plugin_log_lines(*log, batch(1001, 2001)));
  run_async((*log)->settled());
  const std::vector<std::string> lines = file_lines(path);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front().substr(20), "ERROR line 1002");
  EXPECT_EQ(lines.back().substr(20), "INFO line 2001");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".compacting"));
  log->reset();
  files.join();
}

// Whether `write`, started on `writer` while the file thread is held, waits until `files` lets go of
// it, and then finishes. The file thread may still be inside its post to `writer` when the write has
// finished, so `writer` must outlive `files` (declared before it).
bool waits_for_the_file(boost::asio::io_context& writer, testing::HeldPool& files, boost::asio::awaitable<void> write) {
  auto writing = boost::asio::co_spawn(writer, std::move(write), boost::asio::use_future);
  std::thread running([&] { writer.run(); });
  const bool waited = writing.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
  files.release();
  const bool finished = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  running.join();
  return waited && finished;
}

TEST(PluginLog, AWriterGoesOnWhileTheFileIsBusyUntilMoreThanTheQueueBoundWaits) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "logs" / "flood.log";
  boost::asio::io_context writer;
  testing::HeldPool files;
  auto log = open_plugin_log_blocking(path, files.executor());
  ASSERT_TRUE(log) << log.error();
  // Queued, not written: the file thread is held.
  run_async(write_plugin_log_lines(*log, batch(1, 1000)));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(run_async((*log)->entries()).size(), 1000u);

  // A batch that takes the queue past its bound waits until the file has it.
  std::vector<PluginLogLine> big{{"INFO", std::string(plugin_log_queue_bound, 'x')}};
  EXPECT_TRUE(waits_for_the_file(writer, files, write_plugin_log_lines(*log, big)));
  const std::vector<std::string> lines = file_lines(path);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.front().substr(20), "INFO line 1");
  EXPECT_EQ(lines[999].substr(20), "ERROR line 1000");
  EXPECT_EQ(lines.back().size(), 20 + 5 + plugin_log_queue_bound);
  log->reset();
}

TEST(PluginLog, AQueuedCompactionCountsTowardsTheQueueBoundLikeTheAppendsItReplaces) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "logs" / "flood.log";
  // A full file of long lines: the next line compacts it to the last 1000, more than the bound.
  const std::string long_text(plugin_log_queue_bound / 900, 'x');
  std::string content;
  for (std::size_t i = 0; i < plugin_log_file_bound; ++i) content += long_text + "\n";
  testing::write_file(path, content);
  boost::asio::io_context writer;
  testing::HeldPool files;
  auto log = open_plugin_log_blocking(path, files.executor());
  ASSERT_TRUE(log) << log.error();
  EXPECT_TRUE(waits_for_the_file(writer, files, write_plugin_log_line(*log, "INFO", "new")));
  const std::vector<std::string> lines = file_lines(path);
  ASSERT_EQ(lines.size(), plugin_log_capacity);
  EXPECT_EQ(lines.back().substr(20), "INFO new");
  log->reset();
}

TEST(PluginLog, ALogPathThatIsALinkIsNotFollowed) {
  test::TempDir dir;
  testing::write_file(dir / "elsewhere.txt", "keep me\n");
  std::filesystem::create_directories(dir / "logs");
  std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "logs" / "clock.log");
  EXPECT_FALSE(open_plugin_log_blocking(dir / "logs" / "clock.log"));
  EXPECT_EQ(file_lines(dir / "elsewhere.txt"), std::vector<std::string>{"keep me"});
}

}  // namespace
}  // namespace korvel::packages::plugin
