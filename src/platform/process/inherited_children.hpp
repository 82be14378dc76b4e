#pragma once
// Children that no part of this program waits for. An exec keeps the process, and with it its
// children, but not the code that waited for them: what the program before a restart had started
// (and what comes to this program, their subreaper, from those) would stay a zombie for as long as
// the program runs. Those are reaped here; a child that a part of this program started is never
// waited for here, so no part loses its child's exit.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvel::platform::process {

// A process named across a restart: its number and when it began (clock ticks since the system's
// boot, as /proc/<pid>/stat gives it), which tells it from a later process given the same number.
struct ProcessStart {
  pid_t pid = 0;
  unsigned long long started = 0;
  bool operator==(const ProcessStart&) const = default;
};

// When the process `pid` began, in clock ticks since the boot; nothing when it is gone.
std::optional<unsigned long long> process_start_ticks(pid_t pid);

class InheritedChildren {
 public:
  // Notes the children this process has now and the moment this program began. Call first thing
  // at start, before any child is started: every child found is one the program before started,
  // or one the launcher left (`sh -c 'helper & exec korvel'`). Only those of `asked_to_end` (what
  // the program before a restart asked to end, as the hand-over names them) that still run after
  // `leftover_bound` are killed; a first start has none, and kills nothing.
  explicit InheritedChildren(std::vector<ProcessStart> asked_to_end = {},
                             std::chrono::milliseconds leftover_bound = std::chrono::seconds(2));
  ~InheritedChildren();
  InheritedChildren(const InheritedChildren&) = delete;
  InheritedChildren& operator=(const InheritedChildren&) = delete;

  // From a thread of its own until the object goes: reaps, as they end, the children noted and any
  // child that came to this program later but began before it did, and kills the leftovers above.
  void start_reaping();

  // One look: reaps those of them that have ended; whether there was any.
  bool reap_ended();

  // Before an exec replaces this program: asks the children that share its process group and that
  // it started itself (the window's web view helpers, a file dialog still open: what was started
  // without a group of its own) to end, with SIGTERM, and waits for none of them. Returns them, and
  // those the program before asked to end that still run, for the hand-over: the program the exec
  // starts reaps them as they end and kills what is left of them after a while. A child noted at
  // start that nobody asked to end (the launcher's) is left alone, and so are plugins and openers,
  // which lead groups of their own.
  std::vector<ProcessStart> ask_own_group_children_to_end() const;

 private:
  void kill_leftovers();

  std::map<pid_t, unsigned long long> noted_;  // with when each began
  const std::vector<ProcessStart> asked_to_end_;
  std::chrono::steady_clock::time_point leftovers_killed_at_;
  unsigned long long began_ticks_ = 0;  // since the system's boot, as /proc gives a process's start
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace korvel::platform::process
