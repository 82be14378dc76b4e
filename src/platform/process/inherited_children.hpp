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
  InheritedChildren();
  ~InheritedChildren();
  InheritedChildren(const InheritedChildren&) = delete;
  InheritedChildren& operator=(const InheritedChildren&) = delete;

  // From a thread of its own until the object goes: reaps, as they end, the children noted and any
  // child that came to this program later but began before it did.
  void start_reaping();

  // One look: reaps those of them that have ended; whether there was any.
  bool reap_ended();

 private:
  std::set<pid_t> noted_;
  unsigned long long began_ticks_ = 0;  // since the system's boot, as /proc gives a process's start
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread reaper_;
};

// Before an exec replaces this program: ends the children that share its process group (what was
// started without a group of its own: the window's web view helpers, a file dialog still open) and
// reaps them, killing what is left after `limit`. Plugins and openers lead groups of their own and
// are left to their own ends. Blocks for up to twice `limit`.
void end_own_group_children_blocking(std::chrono::milliseconds limit);

}  // namespace korvel::platform::process
