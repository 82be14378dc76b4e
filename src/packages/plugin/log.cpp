#include "packages/plugin/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::plugin {

namespace {

std::string os_text(int error) { return std::system_category().message(error); }

void keep(std::deque<std::string>& lines, std::string line) {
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

// Truncates the file and writes every entry followed by a line feed; the first error's text.
std::expected<void, std::string> rewrite_plugin_log(int fd, const std::deque<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += '\n';
  }
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(os_text(errno));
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

}  // namespace

PluginLog::~PluginLog() {
  if (fd_ >= 0) ::close(fd_);
}

boost::asio::awaitable<std::vector<std::string>> PluginLog::entries() {
  auto guard = co_await mutex_.lock();
  co_return std::vector<std::string>(lines_.begin(), lines_.end());
}

std::expected<std::shared_ptr<PluginLog>, std::string> open_plugin_log(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());

  std::deque<std::string> lines;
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
        keep(lines, support::text::to_valid_utf8(line));
      }
      pending.erase(0, start);
    }
    ::close(in);
    if (!pending.empty()) {
      std::string_view line = pending;
      if (line.back() == '\r') line.remove_suffix(1);
      keep(lines, support::text::to_valid_utf8(line));
    }
  }

  // A log path that is a link is not followed: the file is the plugin's own.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_text(errno));
  return std::make_shared<PluginLog>(std::move(lines), fd);
}

boost::asio::awaitable<void> write_plugin_log_line(std::shared_ptr<PluginLog> log, std::string_view level,
                                                   std::string line) {
  std::vector<PluginLogLine> lines;
  lines.push_back(PluginLogLine{level, std::move(line)});
  co_await write_plugin_log_lines(std::move(log), std::move(lines));
}

boost::asio::awaitable<void> write_plugin_log_lines(std::shared_ptr<PluginLog> log, std::vector<PluginLogLine> lines) {
  std::vector<std::string> entries;
  const std::string stamp = local_timestamp();
  for (const PluginLogLine& line : lines) {
    const std::string_view text = support::text::trim(line.line);
    if (text.empty()) continue;
    std::string entry = stamp;
    entry += ' ';
    entry += line.level;
    entry += ' ';
    entry += text;
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) co_return;
  auto guard = co_await log->mutex_.lock();
  for (std::string& entry : entries) keep(log->lines_, std::move(entry));
  if (auto rewritten = rewrite_plugin_log(log->fd_, log->lines_); !rewritten) {
    KLOG(error, "packages::plugin::log", "Failed to write to log file: " + rewritten.error());
  }
}

}  // namespace korvel::packages::plugin
