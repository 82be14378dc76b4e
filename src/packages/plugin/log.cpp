#include "packages/plugin/log.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/blocking.hpp"
#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::plugin {

// What a compaction writes: the kept blocks, the first from byte `from` on.
struct PluginLog::Kept {
  std::vector<std::shared_ptr<const Block>> blocks;
  std::size_t from = 0;
  std::size_t lines = 0;
  // What the compaction writes.
  std::size_t bytes = 0;
};

// An append of `block`, or, with `kept`, a compaction.
struct PluginLog::Job {
  std::shared_ptr<const Block> block;
  std::shared_ptr<const Kept> kept;
};

// Shared by the log and its drain job, which may outlive it and still writes what was queued.
struct PluginLog::Queue {
  std::mutex mutex;
  std::vector<Job> jobs;
  // Of the text the queued jobs write, appends and compactions alike.
  std::size_t bytes = 0;
  bool draining = false;
  // Set by a failed write; the next batch then compacts, which writes every kept entry again.
  std::atomic<bool> failed{false};
};

namespace {

using Block = PluginLog::Block;
using Files = std::optional<boost::asio::strand<boost::asio::any_io_executor>>;

std::string os_text(int error) { return std::system_category().message(error); }

// The entry's first byte in the block.
std::size_t entry_start(const Block& block, std::size_t entry) { return entry == 0 ? 0 : block.ends[entry - 1]; }

// "%Y-%m-%d %H:%M:%S" of the local time now, into `text`; its length.
std::size_t local_timestamp(char (&text)[32]) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
}

// One block of the entries of `count` lines, `line(i)` giving the level and the text of the i-th;
// null when every line is blank.
template <class Line>
std::shared_ptr<const Block> format_block(std::size_t count, Line line) {
  char stamp[32];
  const std::size_t stamp_size = local_timestamp(stamp);
  // Room for every line untrimmed, so the text is laid out in one pass.
  std::size_t room = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [level, text] = line(i);
    room += stamp_size + level.size() + text.size() + 3;
  }
  auto block = std::make_shared<Block>();
  block->ends.reserve(count);
  block->text.resize_and_overwrite(room, [&](char* out, std::size_t) {
    std::size_t at = 0;
    const auto put = [&](std::string_view piece) {
      std::memcpy(out + at, piece.data(), piece.size());
      at += piece.size();
    };
    for (std::size_t i = 0; i < count; ++i) {
      const auto [level, raw] = line(i);
      const std::string_view text = support::text::trim(raw);
      if (text.empty()) continue;
      put(std::string_view(stamp, stamp_size));
      out[at++] = ' ';
      put(level);
      out[at++] = ' ';
      put(text);
      out[at++] = '\n';
      block->ends.push_back(at);
    }
    return at;
  });
  if (block->ends.empty()) return nullptr;
  return block;
}

// Writes every piece in its order with as few calls as the system allows.
std::expected<void, std::string> write_all(int fd, std::vector<std::string_view> pieces) {
  constexpr std::size_t most = 64;
  std::size_t next = 0;
  while (next < pieces.size()) {
    iovec vectors[most];
    int used = 0;
    for (std::size_t i = next; i < pieces.size() && used < static_cast<int>(most); ++i, ++used) {
      vectors[used] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
    }
    const ssize_t n = ::writev(fd, vectors, used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    if (n == 0) return std::unexpected(os_text(EIO));
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      if (left >= pieces[next].size()) {
        left -= pieces[next].size();
        ++next;
      } else {
        pieces[next].remove_prefix(left);
        left = 0;
      }
    }
    while (next < pieces.size() && pieces[next].empty()) ++next;
  }
  return {};
}

void report_failure(const std::string& error) {
  KLOG(error, "packages::plugin::log", "Failed to write to log file: " + error);
}

// Opens a file of the log for writing with `flags` added; a path that is a link is not followed (the
// file is the plugin's own), and only a regular file is taken: O_NONBLOCK keeps the open of a FIFO
// from waiting for a reader, and whatever else the path names is refused before anything is written.
std::expected<int, std::string> open_regular_for_writing(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, 0600);
  if (fd < 0) return std::unexpected(os_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int failure = errno;
    ::close(fd);
    return std::unexpected(os_text(failure));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(support::files::not_a_regular_file().message());
  }
  return fd;
}

std::expected<int, std::string> open_for_append(const std::filesystem::path& path) {
  return open_regular_for_writing(path, O_APPEND);
}

// Appends the blocks in their order; false when the write failed (and was reported).
bool append_blocking(PluginLog::File& file, std::span<const Block* const> blocks) {
  std::vector<std::string_view> pieces;
  pieces.reserve(blocks.size() + 1);
  if (file.unterminated) pieces.push_back("\n");
  for (const Block* block : blocks) pieces.push_back(block->text);
  if (auto written = write_all(file.fd, std::move(pieces)); !written) {
    report_failure(written.error());
    return false;
  }
  file.unterminated = false;
  return true;
}

// Puts `fresh` in the place of `path` at once, so that a reader opens either whole file; nothing is
// left at `fresh` when it succeeds. The two are exchanged and the old one then removed, rather than
// `fresh` renamed over `path`: ext4 starts writing a file that replaces another by a rename to the
// disk at once, and the close of that file at the next compaction then waits for the disk, for a
// file that the log replaces again before the system would have written it at all.
std::expected<void, std::string> replace_with(const std::filesystem::path& fresh, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(fresh.c_str());
    return {};
  }
  // No file to exchange with, or a file system that cannot exchange: a plain rename.
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return std::unexpected(os_text(errno));
  if (::rename(fresh.c_str(), path.c_str()) != 0) return std::unexpected(os_text(errno));
  return {};
}

// Writes the kept entries to a new file beside the log and puts it in the log's place; the log
// keeps its old file when any step fails. False when a step failed (and was reported).
bool compact_blocking(PluginLog::File& file, const PluginLog::Kept& kept) {
  std::vector<std::string_view> pieces;
  pieces.reserve(kept.blocks.size());
  for (const auto& block : kept.blocks) pieces.emplace_back(block->text);
  if (!pieces.empty()) pieces.front().remove_prefix(kept.from);
  std::filesystem::path fresh = file.path;
  fresh += ".compacting";
  const std::expected<int, std::string> out = open_regular_for_writing(fresh, O_TRUNC);
  if (!out) {
    report_failure(out.error());
    return false;
  }
  auto written = write_all(*out, std::move(pieces));
  ::close(*out);
  if (written) written = replace_with(fresh, file.path);
  if (!written) {
    ::unlink(fresh.c_str());
    report_failure(written.error());
    return false;
  }
  const std::expected<int, std::string> appending = open_for_append(file.path);
  if (!appending) {
    // The old descriptor still writes to the unlinked file; the next batch compacts again.
    report_failure(appending.error());
    return false;
  }
  ::close(file.fd);
  file.fd = *appending;
  file.unterminated = false;
  return true;
}

// Runs the jobs taken from the queue, in their order. A compaction writes every entry kept at its
// place in the queue, so the appends before the last compaction are not written at all.
void run_jobs(PluginLog::File& file, std::vector<PluginLog::Job>& jobs, std::atomic<bool>& failed) {
  std::size_t start = 0;
  for (std::size_t i = jobs.size(); i-- > 0;) {
    if (jobs[i].kept) {
      if (!compact_blocking(file, *jobs[i].kept)) failed.store(true);
      start = i + 1;
      break;
    }
  }
  std::vector<const Block*> blocks;
  blocks.reserve(jobs.size() - start);
  for (std::size_t i = start; i < jobs.size(); ++i) blocks.push_back(jobs[i].block.get());
  if (!blocks.empty() && !append_blocking(file, blocks)) failed.store(true);
}

// Rounds of the drain job before it gives its thread back: a process that writes as fast as the
// file takes it would otherwise keep one thread of the blocking pool for as long as it writes.
constexpr int drain_rounds = 4;

// The drain job: writes what is queued, a bounded number of rounds, then either lets the next batch
// start another (nothing is queued) or queues itself again behind whatever else waits for the pool.
void drain(std::shared_ptr<PluginLog::Queue> queue, std::shared_ptr<PluginLog::File> file,
           boost::asio::strand<boost::asio::any_io_executor> files) {
  for (int round = 0;; ++round) {
    std::vector<PluginLog::Job> jobs;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->jobs.empty()) {
        queue->draining = false;
        return;
      }
      if (round == drain_rounds) break;
      jobs.swap(queue->jobs);
      queue->bytes = 0;
    }
    try {
      run_jobs(*file, jobs, queue->failed);
    } catch (const std::exception& error) {
      // Out of memory, at worst: the entries are still kept, and the next batch compacts.
      report_failure(error.what());
      queue->failed.store(true);
    }
  }
  // Posted, not run on here: the strand hands it to the pool behind the work that already waits there.
  boost::asio::post(files, [queue = std::move(queue), file = std::move(file), files] {
    drain(queue, file, files);
  });
}

// Resumes the caller on its own executor once every file job queued before it has run; at once
// when there is no strand.
boost::asio::awaitable<void> after_file_jobs(const Files& files) {
  if (!files) co_return;
  auto initiation = [strand = *files](auto handler) {
    boost::asio::post(strand, [handler = std::move(handler)]() mutable { boost::asio::post(std::move(handler)); });
  };
  auto done = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(std::move(initiation),
                                                                                      boost::asio::use_awaitable);
  co_await std::move(done);
}

}  // namespace

PluginLog::File::~File() {
  if (fd >= 0) ::close(fd);
}

PluginLog::PluginLog(std::shared_ptr<const Block> kept, std::shared_ptr<File> file, std::size_t file_lines,
                     boost::asio::any_io_executor files)
    : file_lines_(file_lines), file_(std::move(file)), queue_(std::make_shared<Queue>()) {
  if (kept) keep(std::move(kept));
  if (files) files_.emplace(boost::asio::make_strand(std::move(files)));
}

void PluginLog::keep(std::shared_ptr<const Block> block) {
  kept_ += block->ends.size();
  blocks_.push_back(std::move(block));
  while (kept_ > plugin_log_capacity) {
    const std::size_t left = blocks_.front()->ends.size() - first_;
    const std::size_t excess = kept_ - plugin_log_capacity;
    if (excess < left) {
      first_ += excess;
      kept_ -= excess;
      break;
    }
    blocks_.pop_front();
    first_ = 0;
    kept_ -= left;
  }
  // A front block mostly fallen out is copied down to its kept entries, so that memory stays near
  // what is kept however the batches fall; the copy is at most half of what fell out since.
  if (first_ > 0) {
    const Block& front = *blocks_.front();
    const std::size_t from = entry_start(front, first_);
    if (from > front.text.size() / 2) {
      auto rest = std::make_shared<Block>();
      rest->text.assign(front.text, from);
      rest->ends.reserve(front.ends.size() - first_);
      for (std::size_t i = first_; i < front.ends.size(); ++i) rest->ends.push_back(front.ends[i] - from);
      blocks_.front() = std::move(rest);
      first_ = 0;
    }
  }
}

boost::asio::awaitable<std::vector<std::string>> PluginLog::entries() {
  auto guard = co_await mutex_.lock();
  std::vector<std::string> out;
  out.reserve(kept_);
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = *blocks_[b];
    for (std::size_t i = b == 0 ? first_ : 0; i < block.ends.size(); ++i) {
      const std::size_t start = entry_start(block, i);
      out.emplace_back(block.text, start, block.ends[i] - 1 - start);
    }
  }
  co_return out;
}

boost::asio::awaitable<void> PluginLog::settled() {
  auto waiting = after_file_jobs(files_);
  co_await std::move(waiting);
}

bool PluginLog::enqueue(Job job) {
  if (!files_) {
    std::vector<Job> jobs{std::move(job)};
    run_jobs(*file_, jobs, queue_->failed);
    return false;
  }
  bool start = false;
  bool over = false;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->bytes += job.block ? job.block->text.size() : job.kept->bytes;
    queue_->jobs.push_back(std::move(job));
    start = !std::exchange(queue_->draining, true);
    over = queue_->bytes > plugin_log_queue_bound;
  }
  if (start) boost::asio::post(*files_, [queue = queue_, file = file_, files = *files_] { drain(queue, file, files); });
  return over;
}

boost::asio::awaitable<void> PluginLog::append(std::shared_ptr<PluginLog> log, std::shared_ptr<const Block> block) {
  bool over = false;
  {
    auto guard = co_await log->mutex_.lock();
    log->keep(block);
    log->file_lines_ += block->ends.size();
    if (log->file_lines_ > plugin_log_file_bound || log->queue_->failed.exchange(false)) {
      // The compaction writes this batch too, with the rest of what is kept.
      auto kept = std::make_shared<Kept>();
      kept->blocks.assign(log->blocks_.begin(), log->blocks_.end());
      kept->from = kept->blocks.empty() ? 0 : entry_start(*kept->blocks.front(), log->first_);
      kept->lines = log->kept_;
      for (const auto& kept_block : kept->blocks) kept->bytes += kept_block->text.size();
      kept->bytes -= kept->from;
      log->file_lines_ = log->kept_;
      over = log->enqueue(Job{nullptr, std::move(kept)});
    } else {
      over = log->enqueue(Job{std::move(block), nullptr});
    }
  }
  if (over) co_await log->settled();
}

std::expected<std::shared_ptr<PluginLog>, std::string> open_plugin_log_blocking(const std::filesystem::path& path,
                                                                                boost::asio::any_io_executor files) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());

  // The last lines of an existing file, as the file will hold them once compacted. The path may
  // name anything (a FIFO, a folder, a file far larger than any log this writes): it is read only
  // when it is a regular file within plugin_log_read_limit.
  std::deque<std::string> lines;
  const auto keep_line = [&lines](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lines.size() >= plugin_log_capacity) lines.pop_front();
    lines.push_back(support::text::to_valid_utf8(line));
  };
  std::size_t file_lines = 0;
  bool unterminated = false;
  std::expected<std::string, std::error_code> content = support::files::read_whole_file(path, plugin_log_read_limit);
  if (content) {
    const std::string_view text = *content;
    std::size_t start = 0;
    for (std::size_t newline; (newline = text.find('\n', start)) != std::string_view::npos; start = newline + 1) {
      keep_line(text.substr(start, newline - start));
      ++file_lines;
    }
    if (start < text.size()) {
      keep_line(text.substr(start));
      ++file_lines;
      unterminated = true;
    }
  } else if (content.error() == std::errc::file_too_large) {
    // Not read back, and replaced by what is kept at the first write.
    file_lines = plugin_log_file_bound + 1;
  } else if (content.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(content.error().message());
  }

  std::shared_ptr<Block> kept;
  if (!lines.empty()) {
    kept = std::make_shared<Block>();
    kept->ends.reserve(lines.size());
    for (const std::string& line : lines) {
      kept->text += line;
      kept->text += '\n';
      kept->ends.push_back(kept->text.size());
    }
  }
  const std::expected<int, std::string> fd = open_for_append(path);
  if (!fd) return std::unexpected(fd.error());
  auto file = std::make_shared<PluginLog::File>(path, *fd);
  file->unterminated = unterminated;
  return std::make_shared<PluginLog>(std::move(kept), std::move(file), file_lines, std::move(files));
}

boost::asio::awaitable<std::expected<std::shared_ptr<PluginLog>, std::string>> open_plugin_log(
    std::filesystem::path path, boost::asio::any_io_executor files) {
  if (!files) co_return open_plugin_log_blocking(path);
  auto open = [path = std::move(path), files] { return open_plugin_log_blocking(path, files); };
  auto opened = co_await support::async::run_blocking(files, std::move(open));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::move(*opened);
}

namespace {

boost::asio::awaitable<void> nothing() { co_return; }

}  // namespace

boost::asio::awaitable<void> write_plugin_log_line(std::shared_ptr<PluginLog> log, std::string_view level,
                                                   std::string_view line) {
  auto block = format_block(1, [level, line](std::size_t) { return std::pair(level, line); });
  if (!block) return nothing();
  return PluginLog::append(std::move(log), std::move(block));
}

boost::asio::awaitable<void> write_plugin_log_lines(std::shared_ptr<PluginLog> log, std::span<const PluginLogLine> lines) {
  auto block = format_block(lines.size(), [lines](std::size_t i) {
    return std::pair<std::string_view, std::string_view>(lines[i].level, lines[i].line);
  });
  if (!block) return nothing();
  return PluginLog::append(std::move(log), std::move(block));
}

}  // namespace korvel::packages::plugin
