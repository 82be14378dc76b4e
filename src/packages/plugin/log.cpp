#include "packages/plugin/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <ctime>
#include <functional>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::plugin {

namespace {

std::string os_text(int error) { return std::system_category().message(error); }

using Kept = std::deque<std::shared_ptr<const std::string>>;

void keep(Kept& lines, std::shared_ptr<const std::string> line) {
  if (lines.size() >= plugin_log_capacity) lines.pop_front();
  lines.push_back(std::move(line));
}

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

void report_failure(const std::string& error) {
  KLOG(error, "packages::plugin::log", "Failed to write to log file: " + error);
}

// Opens the log file for appending; a path that is a link is not followed: the file is the plugin's own.
int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void append_blocking(PluginLog::File& file, const std::string& text, std::size_t count) {
  if (file.unterminated) {
    if (auto ended = write_all(file.fd, "\n"); !ended) {
      report_failure(ended.error());
      file.lines = plugin_log_file_bound + 1;
      return;
    }
    file.unterminated = false;
  }
  if (auto written = write_all(file.fd, text); !written) {
    report_failure(written.error());
    file.lines = plugin_log_file_bound + 1;
    return;
  }
  file.lines += count;
}

// Writes the kept entries to a new file beside the log and renames it over the log; the log keeps
// its old file when any step fails.
void compact_blocking(PluginLog::File& file, const std::vector<std::shared_ptr<const std::string>>& kept) {
  std::size_t size = 0;
  for (const auto& line : kept) size += line->size() + 1;
  std::string content;
  content.reserve(size);
  for (const auto& line : kept) {
    content += *line;
    content += '\n';
  }
  std::filesystem::path fresh = file.path;
  fresh += ".compacting";
  const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return report_failure(os_text(errno));
  auto written = write_all(out, content);
  ::close(out);
  if (written && ::rename(fresh.c_str(), file.path.c_str()) != 0) written = std::unexpected(os_text(errno));
  if (!written) {
    ::unlink(fresh.c_str());
    return report_failure(written.error());
  }
  const int appending = open_for_append(file.path);
  if (appending < 0) {
    // The old descriptor still writes to the unlinked file; the next batch compacts again.
    report_failure(os_text(errno));
    file.lines = plugin_log_file_bound + 1;
    return;
  }
  ::close(file.fd);
  file.fd = appending;
  file.lines = kept.size();
  file.unterminated = false;
}

boost::asio::awaitable<void> run_job(std::function<void()> job) {
  job();
  co_return;
}

}  // namespace

PluginLog::File::~File() {
  if (fd >= 0) ::close(fd);
}

PluginLog::PluginLog(Kept lines, std::shared_ptr<File> file, boost::asio::any_io_executor files)
    : lines_(std::move(lines)), file_(std::move(file)) {
  if (files) files_.emplace(boost::asio::make_strand(std::move(files)));
}

boost::asio::awaitable<std::vector<std::string>> PluginLog::entries() {
  auto guard = co_await mutex_.lock();
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const auto& line : lines_) out.push_back(*line);
  co_return out;
}

namespace {

// Runs `job` after every file job queued before it and waits for it.
boost::asio::awaitable<void> on_files(const std::optional<boost::asio::strand<boost::asio::any_io_executor>>& files,
                                      std::function<void()> job) {
  if (!files) {
    job();
    co_return;
  }
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  auto task = run_job(std::move(job));
  co_await boost::asio::co_spawn(*files, std::move(task), boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<void> PluginLog::settled() {
  auto waiting = on_files(files_, [] {});
  co_await std::move(waiting);
}

std::expected<std::shared_ptr<PluginLog>, std::string> open_plugin_log_blocking(const std::filesystem::path& path,
                                                                       boost::asio::any_io_executor files) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());

  Kept lines;
  std::size_t file_lines = 0;
  bool unterminated = false;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return std::unexpected(os_text(errno));
    std::string pending;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int failure = errno;
        ::close(in);
        return std::unexpected(os_text(failure));
      }
      if (n == 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
        std::string_view line = std::string_view(pending).substr(start, newline - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        keep(lines, std::make_shared<const std::string>(support::text::to_valid_utf8(line)));
        ++file_lines;
      }
      pending.erase(0, start);
    }
    ::close(in);
    if (!pending.empty()) {
      std::string_view line = pending;
      if (line.back() == '\r') line.remove_suffix(1);
      keep(lines, std::make_shared<const std::string>(support::text::to_valid_utf8(line)));
      ++file_lines;
      unterminated = true;
    }
  }

  const int fd = open_for_append(path);
  if (fd < 0) return std::unexpected(os_text(errno));
  auto file = std::make_shared<PluginLog::File>(path, fd, file_lines);
  file->unterminated = unterminated;
  return std::make_shared<PluginLog>(std::move(lines), std::move(file), std::move(files));
}

namespace {

boost::asio::awaitable<std::expected<std::shared_ptr<PluginLog>, std::string>> open_here(
    std::filesystem::path path, boost::asio::any_io_executor files) {
  co_return open_plugin_log_blocking(path, std::move(files));
}

}  // namespace

boost::asio::awaitable<std::expected<std::shared_ptr<PluginLog>, std::string>> open_plugin_log(
    std::filesystem::path path, boost::asio::any_io_executor files) {
  if (!files) co_return open_plugin_log_blocking(path);
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  auto opening = open_here(std::move(path), files);
  std::expected<std::shared_ptr<PluginLog>, std::string> opened = std::unexpected(std::string("the log was not opened"));
  try {
    opened = co_await boost::asio::co_spawn(files, std::move(opening), boost::asio::use_awaitable);
  } catch (const std::exception& error) {
    opened = std::unexpected(std::string(error.what()));
  }
  co_return opened;
}

boost::asio::awaitable<void> write_plugin_log_line(std::shared_ptr<PluginLog> log, std::string_view level,
                                                   std::string line) {
  std::vector<PluginLogLine> lines;
  lines.push_back(PluginLogLine{level, std::move(line)});
  co_await write_plugin_log_lines(std::move(log), std::move(lines));
}

boost::asio::awaitable<void> write_plugin_log_lines(std::shared_ptr<PluginLog> log, std::vector<PluginLogLine> lines) {
  const std::string stamp = local_timestamp();
  std::vector<std::string_view> texts;
  texts.reserve(lines.size());
  std::size_t size = 0;
  for (const PluginLogLine& line : lines) {
    const std::string_view text = support::text::trim(line.line);
    texts.push_back(text);
    if (!text.empty()) size += stamp.size() + line.level.size() + text.size() + 3;
  }
  if (size == 0) co_return;
  // The batch's text for the file, and each entry for memory, made once each.
  auto text = std::make_shared<std::string>();
  text->reserve(size);
  std::vector<std::shared_ptr<const std::string>> entries;
  entries.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (texts[i].empty()) continue;
    std::string entry;
    entry.reserve(stamp.size() + lines[i].level.size() + texts[i].size() + 2);
    entry += stamp;
    entry += ' ';
    entry += lines[i].level;
    entry += ' ';
    entry += texts[i];
    *text += entry;
    *text += '\n';
    entries.push_back(std::make_shared<const std::string>(std::move(entry)));
  }
  const std::size_t count = entries.size();
  auto guard = co_await log->mutex_.lock();
  for (auto& entry : entries) keep(log->lines_, std::move(entry));
  // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
  auto appending = on_files(log->files_, [file = log->file_, text, count] { append_blocking(*file, *text, count); });
  co_await std::move(appending);
  // Read only by the file jobs otherwise, which are done: this append was the last one queued.
  if (log->file_->lines > plugin_log_file_bound) {
    auto kept = std::make_shared<const std::vector<std::shared_ptr<const std::string>>>(log->lines_.begin(),
                                                                                        log->lines_.end());
    auto compaction = [file = log->file_, kept] { compact_blocking(*file, *kept); };
    if (log->files_) {
      boost::asio::post(*log->files_, std::move(compaction));
    } else {
      compaction();
    }
  }
}

}  // namespace korvel::packages::plugin
