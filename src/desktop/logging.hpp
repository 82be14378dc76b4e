#pragma once
// The program's log: one filter in front of two outputs, a daily file "korvel.log.<UTC date>" in the
// log folder (the newest 7 kept) and the console on standard output (coloured unless NO_COLOR holds
// a non-empty value). Each is written by a background thread of its own through a bounded queue that
// drops lines rather than make a caller wait; the console says how many it dropped once it can.
//
// The filter comes from KORVEL_LOG: comma-separated directives, each a level ("debug") or a target
// with a level ("server=debug"; the longest matching target prefix wins). When it is unset or any
// directive cannot be read, only "info" and above pass.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log/log.hpp"

namespace korvel::desktop {

using support::log::Level;

class LogFilter {
 public:
  // Nothing when a directive cannot be read.
  static std::optional<LogFilter> parse(std::string_view directives);
  static LogFilter from_environment();

  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

// One rendered line: "2026-12-14T01:18:45.123456Z  INFO ThreadId(07) target: message key=value".
// The thread part is left out when `thread` is empty.
std::string format_log_line(std::chrono::system_clock::time_point when, const support::log::Event& event,
                            std::optional<unsigned> thread);

// "korvel.log.2026-12-14"
std::string log_file_name(std::chrono::system_clock::time_point when);

// Keeps the newest `keep` files named "korvel.log.<date>" in `folder` and removes the others.
void prune_log_files(const std::filesystem::path& folder, std::size_t keep);

// Flushes and stops the file writer when it goes away.
class LogGuard {
 public:
  virtual ~LogGuard() = default;
  // Waits for the lines logged so far to reach the file and the console, each wait bounded: a
  // writer stuck on a file system or a console that hangs is left to it.
  virtual void flush() = 0;
};

struct LoggingOptions {
  std::filesystem::path folder;
  LogFilter filter;
  bool colours = true;
  // The clock of the file's date; the system clock unless a test gives one.
  std::function<std::chrono::system_clock::time_point()> now;
  // Where the console's lines go; standard output unless a test gives another descriptor.
  int console_fd = 1;
};

// The folder from the data folder: "<A>/logs", or "<temp>/Korvel/logs" when there is no A.
std::filesystem::path log_folder(const std::optional<std::filesystem::path>& data_dir);

// Installs the filter, the file and the console outputs, logs "log file directory" and installs
// the handler that logs an unexpected stop ("panic") before the process ends.
std::unique_ptr<LogGuard> set_up_logging(LoggingOptions options);

// Whether NO_COLOR asks for no colours.
bool colours_from_environment();

}  // namespace korvel::desktop
