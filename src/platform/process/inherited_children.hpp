#pragma once
// Children that no part of this program waits for. An exec keeps the process, and with it its
// children, but not the code that waited for them: what the program before a restart had started
// (and what comes to this program, their subreaper, from those) would stay a zombie for as long as
// the program runs. Those are reaped here; a child that a part of this program started is never
// waited for here, so no part loses its child's exit.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace korvel::platform::process {

class InheritedChildren {
 public:
  // Notes the children this process has now and the moment this program began. Call first thing
  // at start, before any child is started: every child found is one the program before started.
  // Those of them that share this process's group (the program before's window helpers and dialogs,
  // which it asked to end right before its exec) and still run after `leftover_bound` are killed.
  explicit InheritedChildren(std::chrono::milliseconds leftover_bound = std::chrono::seconds(2));
  ~InheritedChildren();
  InheritedChildren(const InheritedChildren&) = delete;
  InheritedChildren& operator=(const InheritedChildren&) = delete;

  // From a thread of its own until the object goes: reaps, as they end, the children noted and any
  // child that came to this program later but began before it did, and kills the leftovers above.
  void start_reaping();

  // One look: reaps those of them that have ended; whether there was any.
  bool reap_ended();

 private:
  void kill_leftovers();

  std::set<pid_t> noted_;
  std::chrono::steady_clock::time_point leftovers_killed_at_;
  unsigned long long began_ticks_ = 0;  // since the system's boot, as /proc gives a process's start
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread reaper_;
};

// Before an exec replaces this program: asks the children that share its process group (what was
// started without a group of its own: the window's web view helpers, a file dialog still open) to
// end, with SIGTERM, and waits for none of them: the program the exec starts reaps them as they
// end, and kills what is left of them after a while (InheritedChildren). A restart asks as soon as
// its window has gone. Plugins and openers lead groups of their own and are left to their own ends.
void ask_own_group_children_to_end();

}  // namespace korvel::platform::process
