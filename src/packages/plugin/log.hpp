#pragma once
// A plugin process's own log: the last 1000 lines it wrote, each "<local time> <LEVEL> <text>",
// in "logs/<plugin id>.log" of the plugin's folder. Each batch of lines is appended to the file, so
// a batch costs what it writes. Once the file holds more than twice the kept lines, it is compacted
// to the kept ones: a new file beside it, renamed over it, so a reader never opens a torn file. An
// existing file is read back at opening (its last 1000 lines; bytes that are not UTF-8 become U+FFFD).
//
// A batch is formatted once, into one block of text that the kept tail, the append and a later
// compaction share; entries fall out of memory a whole block at a time.
//
// The file work runs on the executor the log was opened with (the blocking pool): the writer only
// queues its batch and goes on, and one drain job at a time writes what is queued, in the order it
// came, with as few writes as it can (a compaction in the queue makes the appends before it moot),
// for a few rounds at a time before it queues itself again behind the pool's other work. A writer
// waits for the file only while more than plugin_log_queue_bound bytes (of appends and compactions)
// are queued, so a process that writes faster than the disk takes is slowed to the disk's pace
// instead of growing the queue without end.
//
// The log file is only ever a regular file of the plugin's own: the opening reads it back through
// the one reader of files named from outside (regular files only, capped), and the writes open it
// without following a link, without waiting, and refuse anything else.

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "support/async/mutex.hpp"

namespace korvel::packages::plugin {

inline constexpr std::size_t plugin_log_capacity = 1000;
// The file is compacted once it holds more lines than this.
inline constexpr std::size_t plugin_log_file_bound = 2 * plugin_log_capacity;
// Bytes of batches waiting for the file beyond which a writer waits until they are written.
inline constexpr std::size_t plugin_log_queue_bound = std::size_t{1} << 20;
// An existing file larger than this is not read back at opening; the first write replaces it with
// the entries kept since. Far above what 2000 lines usually take, so only a file this log did not
// write (or one of very long lines) is passed over.
inline constexpr std::size_t plugin_log_read_limit = std::size_t{16} << 20;

// One output line with its level text.
struct PluginLogLine {
  std::string_view level;
  std::string line;
};

class PluginLog {
 public:
  // Entries as the file holds them, each followed by a line feed. Never changed once made, so the
  // file jobs read it while the log goes on.
  struct Block {
    std::string text;
    // Where each entry ends in `text`, just past its line feed.
    std::vector<std::size_t> ends;
  };

  // The file as the jobs see it; touched only by one job at a time.
  struct File {
    File(std::filesystem::path path, int fd) : path(std::move(path)), fd(fd) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::filesystem::path path;
    int fd;
    // The file's last line has no line feed yet; the next append gives it one.
    bool unterminated = false;
  };

  // `kept` (null for none) holds at most plugin_log_capacity entries; the file holds `file_lines`.
  PluginLog(std::shared_ptr<const Block> kept, std::shared_ptr<File> file, std::size_t file_lines,
            boost::asio::any_io_executor files);
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // The kept entries, oldest first.
  boost::asio::awaitable<std::vector<std::string>> entries();
  // Waits until every batch queued so far is in the file (and any compaction queued with them has run).
  boost::asio::awaitable<void> settled();

  // What a compaction writes, one file job and the queue of them; defined where they are used.
  struct Kept;
  struct Job;
  struct Queue;

 private:
  friend boost::asio::awaitable<void> write_plugin_log_line(std::shared_ptr<PluginLog> log, std::string_view level,
                                                            std::string_view line);
  friend boost::asio::awaitable<void> write_plugin_log_lines(std::shared_ptr<PluginLog> log,
                                                             std::span<const PluginLogLine> lines);
  // Keeps the block's entries and queues their append to the file, or a compaction once the file
  // would pass its bound; waits only when the queue is past its bound.
  static boost::asio::awaitable<void> append(std::shared_ptr<PluginLog> log, std::shared_ptr<const Block> block);
  // Adds `block` to the kept tail and lets the oldest entries beyond the capacity fall out.
  void keep(std::shared_ptr<const Block> block);
  // Hands `job` to the drain (runs it here for a log without a file executor); whether the queue
  // now holds more than its bound.
  bool enqueue(Job job);

  support::async::AsyncMutex mutex_;
  // The kept tail: blocks oldest first; the first `first_` entries of the front block fell out.
  std::deque<std::shared_ptr<const Block>> blocks_;
  std::size_t first_ = 0;
  std::size_t kept_ = 0;
  // Lines the file holds once every job queued so far has run.
  std::size_t file_lines_;
  std::shared_ptr<File> file_;
  std::shared_ptr<Queue> queue_;
  // Empty for a log whose file work runs inline.
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> files_;
};

// Creates the folder and the file when missing; the I/O error's text otherwise. Reads the existing
// file on the calling thread. The file work of the writes runs on `files`, inline when it is empty.
std::expected<std::shared_ptr<PluginLog>, std::string> open_plugin_log_blocking(const std::filesystem::path& path,
                                                                                boost::asio::any_io_executor files = {});
// The same, the reading done on `files` (inline when it is empty) while the caller waits without a thread.
boost::asio::awaitable<std::expected<std::shared_ptr<PluginLog>, std::string>> open_plugin_log(
    std::filesystem::path path, boost::asio::any_io_executor files);

// Adds one entry (the line without white space at either end; nothing for a blank line) and
// queues its append to the file. Never fails towards the caller: a failed write is logged (ERROR,
// target "packages::plugin::log", "Failed to write to log file: <error>") and the entry stays in
// memory, to be written by the compaction that the next batch then runs.
//
// Both writers format their entries when called, with the time of the call; what they return
// holds nothing of the caller's, so the lines need not outlive the call.
boost::asio::awaitable<void> write_plugin_log_line(std::shared_ptr<PluginLog> log, std::string_view level,
                                                   std::string_view line);

// Adds the entries of several lines in their order, as the same number of single writes would,
// with one append to the file.
boost::asio::awaitable<void> write_plugin_log_lines(std::shared_ptr<PluginLog> log, std::span<const PluginLogLine> lines);

}  // namespace korvel::packages::plugin
