#pragma once
// A program run by a test as a child process: started from an argv array (no shell in between),
// its standard output and error gathered line by line, and killed and reaped when the object goes,
// however the test ended.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::test {

// The first executable file of this name in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Waits, at most `limit`, until no process `pid` is left at all: not even a zombie waiting to be reaped.
bool process_gone(pid_t pid, std::chrono::milliseconds limit);

class ChildProcess {
 public:
  // Starts `program` with `args` (argv[0] is the program); throws std::runtime_error when it cannot.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
  // Kills the process (SIGKILL) if it still runs, reaps it and drains its output.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits, at most `limit`, for a complete output line that `matches` accepts; the line, or nothing.
  std::optional<std::string> wait_for_line(const std::function<bool(std::string_view)>& matches,
                                           std::chrono::milliseconds limit);
  // Waits for a line that begins with `prefix`.
  std::optional<std::string> wait_for_prefix(std::string_view prefix, std::chrono::milliseconds limit);
  // Every complete line so far, joined with newlines: for failure messages.
  std::string output() const;
  // Whether the process is still running (it has not exited or been reaped).
  bool running();

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::thread reader_;
};

}  // namespace korvel::test
