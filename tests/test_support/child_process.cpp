/*
 * Starts a program with posix_spawn, its input taken from /dev/null and both of its outputs sent
 * into one pipe. A reader thread cuts what arrives into lines under the mutex and wakes waiters,
 * which search the lines gathered so far. The process id and the reaped flag are outside that
 * mutex, so calls that use them belong on the thread that owns the object. Destruction kills first
 * and joins the reader second, since the reader ends only when the pipe does.
 */
#include "test_support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace korvel::test {

namespace {

std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

// An exited child keeps its /proc entry until its parent reaps it. The entry is checked before the
// clock, so a limit of zero still gets one look.
bool process_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view folders(path);
  for (;;) {
    // On the last folder there is no colon, and substr with npos takes all that is left.
    // "/usr/bin::/bin" gives "/usr/bin", an empty folder that is skipped, then "/bin".
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      // Folders usually carry the execute bit too, so access alone would accept a folder of that
      // name.
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Both ends close on exec, so that no other child started meanwhile holds the pipe open; the
  // duplicates made for this child's output are not affected.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(errno_text("pipe2", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // posix_spawn returns its error number instead of setting errno, so the result is kept for the
  // message below.
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    pid_ = -1;
    throw std::runtime_error(errno_text("posix_spawn " + program.string(), spawned));
  }
  // Started last, once nothing more can throw: a joinable thread destroyed during unwinding would
  // end the program.
  reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });
}

ChildProcess::~ChildProcess() {
  // Once reaped, the id may belong to another process, so it must not be signalled again.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The process is gone, so the pipe's write end is closed and the reader sees its end.
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::read_output(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard lock(mutex_);
    partial_.append(buffer, static_cast<std::size_t>(got));
    // "ab\ncd" stores "ab" and keeps "cd"; a following "e\n" then completes "cde".
    for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  // Output that ended without a newline still becomes a line, and emptying the remainder keeps
  // output() from showing it twice.
  if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
  changed_.notify_all();
}

// Each call searches from the first line, so a line found before can be found again. The predicate
// runs with the mutex held and must not call output() or wait for another line.
std::optional<std::string> ChildProcess::wait_for_line(const std::function<bool(std::string_view)>& matches,
                                                       std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      if (matches(lines_[seen])) return lines_[seen];
    }
    // A line can arrive just as the time runs out, so the unseen ones are checked once more.
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
      for (; seen < lines_.size(); ++seen) {
        if (matches(lines_[seen])) return lines_[seen];
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> ChildProcess::wait_for_prefix(std::string_view prefix, std::chrono::milliseconds limit) {
  return wait_for_line([prefix](std::string_view line) { return line.starts_with(prefix); }, limit);
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += '\n';
  }
  return out + partial_;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) reaped_ = true;
  return !reaped_;
}

}  // namespace korvel::test
