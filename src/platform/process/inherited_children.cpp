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
#include <utility>
#include <vector>

#include "platform/process/child_process.hpp"
#include "support/files.hpp"

namespace korvel::platform::process {

namespace {

constexpr std::chrono::milliseconds first_pause{100};
constexpr std::chrono::milliseconds longest_pause{2000};

}  // namespace

// The 22nd field of /proc/<pid>/stat (the fields are counted after the command's name, which may
// hold spaces and parentheses itself).
std::optional<unsigned long long> process_start_ticks(pid_t pid) {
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

namespace {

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

InheritedChildren::InheritedChildren(std::vector<ProcessStart> asked_to_end, std::chrono::milliseconds leftover_bound)
    : asked_to_end_(std::move(asked_to_end)),
      leftovers_killed_at_(std::chrono::steady_clock::now() + leftover_bound),
      began_ticks_(ticks_now()) {
  for (pid_t child : children_of(::getpid())) {
    if (const std::optional<unsigned long long> started = process_start_ticks(child)) noted_.emplace(child, *started);
  }
}

void InheritedChildren::kill_leftovers() {
  std::map<pid_t, unsigned long long> noted;
  {
    std::lock_guard lock(mutex_);
    noted = noted_;
  }
  for (const ProcessStart& asked : asked_to_end_) {
    // Still the child of ours that was asked: noted at start and begun when the hand-over says,
    // read again right before the kill (a number reaped since may have been given again).
    const auto found = noted.find(asked.pid);
    if (found != noted.end() && found->second == asked.started && process_start_ticks(asked.pid) == asked.started) {
      ::kill(asked.pid, SIGKILL);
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
  std::map<pid_t, unsigned long long> noted;
  {
    std::lock_guard lock(mutex_);
    noted = noted_;
  }
  std::vector<pid_t> gone;
  bool any = false;
  for (pid_t child : children_of(::getpid())) {
    // A child this program started began after it did; a pid is not given again while it is ours.
    const bool inherited = noted.contains(child) || process_start_ticks(child).value_or(began_ticks_) < began_ticks_;
    if (inherited && reaped(child)) {
      gone.push_back(child);
      any = true;
    }
  }
  // A noted child that is no child of ours any more was reaped (here, or by a parent it moved to).
  for (const auto& [child, started] : noted) {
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

std::vector<ProcessStart> InheritedChildren::ask_own_group_children_to_end() const {
  std::map<pid_t, unsigned long long> noted;
  {
    std::lock_guard lock(mutex_);
    noted = noted_;
  }
  const pid_t group = ::getpgrp();
  std::vector<ProcessStart> asked;
  for (pid_t child : children_of(::getpid())) {
    const std::optional<unsigned long long> started = process_start_ticks(child);
    if (!started || ::getpgid(child) != group) continue;
    // Started by this program: begun since it did, and none of the children it found at start
    // (the number of one reaped since may have been given to a child of its own).
    const auto found = noted.find(child);
    if (*started < began_ticks_ || (found != noted.end() && found->second == *started)) continue;
    ::kill(child, SIGTERM);
    asked.push_back({child, *started});
  }
  // Those the program before asked that have not ended yet: the next start kills them in its turn.
  for (const ProcessStart& before : asked_to_end_) {
    if (process_start_ticks(before.pid) == before.started) asked.push_back(before);
  }
  return asked;
}

}  // namespace korvel::platform::process
