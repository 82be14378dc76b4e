#include "platform/process/inherited_children.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/child_process.hpp"
#include "support/files.hpp"

namespace korvel::platform::process {

namespace {

constexpr std::chrono::milliseconds first_pause{100};
constexpr std::chrono::milliseconds longest_pause{2000};

// When the process began, in clock ticks since the boot: the 22nd field of /proc/<pid>/stat (the
// fields are counted after the command's name, which may hold spaces and parentheses itself).
std::optional<unsigned long long> start_ticks(pid_t pid) {
  const auto text = support::files::read_whole_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  const std::size_t name_end = text->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(name_end + 1);
  // Field 3 (the state) is the first after the name; field 22 is the 20th.
  for (int field = 3; field < 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    rest.remove_prefix(std::min(rest.find(' '), rest.size()));
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  unsigned long long ticks = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return ticks;
}

unsigned long long ticks_now() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto per_second = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return static_cast<unsigned long long>(now.tv_sec) * per_second +
         static_cast<unsigned long long>(now.tv_nsec) * per_second / 1'000'000'000ULL;
}

// Whether the child has ended and was reaped now (or was reaped by someone else already).
bool reaped(pid_t pid) {
  int status = 0;
  const pid_t done = ::waitpid(pid, &status, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

}  // namespace

InheritedChildren::InheritedChildren(std::chrono::milliseconds leftover_bound)
    : leftovers_killed_at_(std::chrono::steady_clock::now() + leftover_bound), began_ticks_(ticks_now()) {
  for (pid_t child : children_of(::getpid())) noted_.insert(child);
}

void InheritedChildren::kill_leftovers() {
  std::set<pid_t> noted;
  {
    std::lock_guard lock(mutex_);
    noted = noted_;
  }
  const pid_t group = ::getpgrp();
  for (pid_t child : noted) {
    // Began no later than this program did (a clock tick is long): never a child of its own that
    // took the pid of one reaped elsewhere.
    if (::getpgid(child) == group && start_ticks(child).value_or(began_ticks_ + 1) <= began_ticks_) {
      ::kill(child, SIGKILL);
    }
  }
}

InheritedChildren::~InheritedChildren() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

bool InheritedChildren::reap_ended() {
  std::set<pid_t> noted;
  {
    std::lock_guard lock(mutex_);
    noted = noted_;
  }
  std::vector<pid_t> gone;
  bool any = false;
  for (pid_t child : children_of(::getpid())) {
    // A child this program started began after it did; a pid is not given again while it is ours.
    const bool inherited = noted.contains(child) || start_ticks(child).value_or(began_ticks_) < began_ticks_;
    if (inherited && reaped(child)) {
      gone.push_back(child);
      any = true;
    }
  }
  // A noted child that is no child of ours any more was reaped (here, or by a parent it moved to).
  for (pid_t child : noted) {
    if (::kill(child, 0) != 0 && errno == ESRCH) gone.push_back(child);
  }
  std::lock_guard lock(mutex_);
  for (pid_t child : gone) noted_.erase(child);
  return any;
}

void InheritedChildren::start_reaping() {
  std::lock_guard lock(mutex_);
  if (reaper_.joinable()) return;
  reaper_ = std::thread([this] {
    std::chrono::milliseconds pause = first_pause;
    bool leftovers_killed = false;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      if (!leftovers_killed && std::chrono::steady_clock::now() >= leftovers_killed_at_) {
        kill_leftovers();
        leftovers_killed = true;
      }
      const bool reaped_any = reap_ended();
      lock.lock();
      // Soon again after a reap (the rest of a group ends together), seldom while nothing ends.
      pause = reaped_any ? first_pause : std::min(pause * 2, longest_pause);
      wake_.wait_for(lock, pause, [this] { return stopping_; });
    }
  });
}

namespace {

std::vector<pid_t> own_group_children() {
  const pid_t group = ::getpgrp();
  std::vector<pid_t> members;
  for (pid_t child : children_of(::getpid())) {
    if (::getpgid(child) == group) members.push_back(child);
  }
  return members;
}

}  // namespace

void ask_own_group_children_to_end() {
  for (pid_t member : own_group_children()) ::kill(member, SIGTERM);
}

}  // namespace korvel::platform::process
