#pragma once
// A plugin process's own log: the last 1000 lines it wrote, each "<local time> <LEVEL> <text>",
// in "logs/<plugin id>.log" of the plugin's folder. Every write rewrites the whole file from the
// lines kept in memory, so the file never grows past them. An existing file is read back at
// opening (its last 1000 lines; bytes that are not UTF-8 become U+FFFD).

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/async/mutex.hpp"

namespace korvel::packages::plugin {

inline constexpr std::size_t plugin_log_capacity = 1000;

// One output line with its level text.
struct PluginLogLine {
  std::string_view level;
  std::string line;
};

class PluginLog {
 public:
  PluginLog(std::deque<std::string> lines, int fd) : lines_(std::move(lines)), fd_(fd) {}
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // The kept entries, oldest first.
  boost::asio::awaitable<std::vector<std::string>> entries();

 private:
  friend boost::asio::awaitable<void> write_plugin_log_lines(std::shared_ptr<PluginLog> log,
                                                             std::vector<PluginLogLine> lines);
  support::async::AsyncMutex mutex_;
  std::deque<std::string> lines_;
  int fd_;
};

// Creates the folder and the file when missing; the I/O error's text otherwise.
std::expected<std::shared_ptr<PluginLog>, std::string> open_plugin_log(const std::filesystem::path& path);

// Adds one entry (the line without white space at either end; nothing for a blank line) and
// rewrites the file. Never fails towards the caller: a failed rewrite is logged (ERROR, target
// "packages::plugin::log", "Failed to write to log file: <error>") and the entry stays for the next.
boost::asio::awaitable<void> write_plugin_log_line(std::shared_ptr<PluginLog> log, std::string_view level,
                                                   std::string line);

// Adds the entries of several lines in their order, as the same number of single writes would,
// with one rewrite of the file.
boost::asio::awaitable<void> write_plugin_log_lines(std::shared_ptr<PluginLog> log, std::vector<PluginLogLine> lines);

}  // namespace korvel::packages::plugin
