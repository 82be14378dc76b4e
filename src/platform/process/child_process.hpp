#pragma once
// Child processes: a program started with posix_spawn into a process group of its own, its three
// standard streams on close-on-exec pipes, its output delivered as lines and its end as one
// "terminated" event.
//
// Output is cut into lines per stream; a line is valid UTF-8 (ill-formed bytes become U+FFFD, a
// character split across two writes is joined again) and at most 64 KiB long (a longer one is cut
// at a character boundary). The end is the reap of the process, not the end of its pipes (which
// whatever it started may hold open): the reap waits on a process descriptor, so it occupies no
// thread; output still on its way is read for at most drain_after_exit after it, then
// "terminated" comes last.
//
// Output is handed on as fast as the consumer takes it, and no faster: with an OutputBudget the
// readers stop reading while the lines handed on and not yet taken pass its bound, so a child that
// writes faster than its output is taken blocks in its own writes to the pipe.
//
// A child takes its lineage along: every child is started with lineage_variable set to a mark of
// its own, which what it starts inherits. Killing a child ends its whole group and every process
// below it, also those that left the group. What a child leaves behind when it ends (processes that
// carry its mark and, this program being their subreaper, have come to it) is ended then and
// reaped. The scans of /proc that find those processes run on the blocking executor given at the
// spawn: a process stuck in the kernel can make a read of its /proc files wait.
//
// The program is always an explicit path: nothing is looked up on PATH.

#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "support/async/notify.hpp"

namespace korvel::platform::process {

inline constexpr std::size_t max_line_bytes = 64 * 1024;
inline constexpr std::chrono::milliseconds drain_after_exit{500};
inline constexpr std::string_view lineage_variable = "KORVEL_PROCESS_LINEAGE";
// Bytes of a child's output lines handed on and not yet taken, beyond which its pipes are not read.
inline constexpr std::size_t child_output_bound = std::size_t{1} << 20;

struct ChildEvent {
  enum class Kind : std::uint8_t { Stdout, Stderr, Terminated };
  Kind kind = Kind::Stdout;
  // One output line, without its line feed (and a carriage return before it).
  std::string line{};
  // Terminated: the exit code of a process that exited, the signal of one that was killed.
  std::optional<int> code{};
  std::optional<int> signal{};
};

// Called in order from the runtime's threads, one call at a time; dropped (destroyed) after the
// terminated event, or without one when the runtime ends first.
using ChildEventSink = std::function<void(ChildEvent)>;

struct ChildCommand {
  std::filesystem::path program{};
  std::vector<std::string> args{};  // without the program itself
  // Added to (or replacing in) the program's own environment, in order.
  std::vector<std::pair<std::string, std::string>> env{};
};

// The line channel's bound between a child's pipe readers and the consumer of its events: what the
// readers handed on and the consumer has not taken yet. Shared by both; thread-safe.
class OutputBudget {
 public:
  explicit OutputBudget(std::size_t bound = child_output_bound) : bound_(bound) {}
  OutputBudget(const OutputBudget&) = delete;
  OutputBudget& operator=(const OutputBudget&) = delete;

  // What one event takes of the budget: its line and the event itself (so that empty lines count
  // too); nothing for the end.
  static std::size_t cost(const ChildEvent& event);

  // The consumer took the event (or dropped it).
  void release(const ChildEvent& event);
  // The consumer is gone for good: the readers no longer wait for it.
  void close();
  std::size_t outstanding() const { return outstanding_.load(); }

  // For the readers: an event handed on; whether they may read on; a wait for that.
  void charge(const ChildEvent& event) { outstanding_.fetch_add(cost(event)); }
  bool has_room() const { return closed_.load() || outstanding_.load() < bound_; }
  support::async::Notify::Notified prepare_wait() { return room_.prepare(); }
  void wake_readers() { room_.notify_waiters(); }

 private:
  std::size_t bound_;
  std::atomic<std::size_t> outstanding_{0};
  std::atomic<bool> closed_{false};
  support::async::Notify room_;
};

class ChildHandle {
 public:
  ChildHandle(pid_t pid, int stdin_fd, boost::asio::any_io_executor blocking)
      : pid_(pid), stdin_fd_(stdin_fd), blocking_(std::move(blocking)) {}
  ~ChildHandle();
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  pid_t pid() const { return pid_; }
  // SIGKILL to the child's process group and to every process below the child; a group that is
  // gone already counts as done. Finding what is below reads /proc: on the calling thread here,
  // on the blocking executor given at the spawn in kill().
  std::expected<void, std::string> kill_blocking() const;
  boost::asio::awaitable<std::expected<void, std::string>> kill() const;

 private:
  pid_t pid_;
  int stdin_fd_;
  boost::asio::any_io_executor blocking_;
};

struct ChildOptions {
  // Bounds what is handed to the sink and not taken yet; without one the sink is taken to consume
  // each event as it is called.
  std::shared_ptr<OutputBudget> budget{};
  // Where the scans of /proc run (the blocking pool); the spawn's executor when empty.
  boost::asio::any_io_executor blocking{};
};

// Starts the command; output and the end go to `sink` on `executor`. The error is the system's text.
std::expected<std::shared_ptr<ChildHandle>, std::string> spawn_child(const boost::asio::any_io_executor& executor,
                                                                     const ChildCommand& command, ChildEventSink sink,
                                                                     ChildOptions options = {});

// Initialises `attributes` for posix_spawn: the new process starts with no signal blocked (whatever
// the spawning thread blocks for a while) and the signals whose handling it may change back at
// their defaults. The caller destroys them.
void plain_signal_attributes(posix_spawnattr_t& attributes);

// plain_signal_attributes(), and the new process leads a process group of its own.
void own_group_attributes(posix_spawnattr_t& attributes);

// Adds the last of a spawn's file actions: the child keeps its three standard streams, as the
// actions before this one set them, and no other descriptor of this program, whatever was opened
// here without close-on-exec (or by a library). 0, or the error number.
int keep_only_standard_streams(posix_spawn_file_actions_t& actions);

// The children of every thread of the process `pid`, zombies included; read from /proc, so it
// blocks on the file system.
std::vector<pid_t> children_of(pid_t pid);

// Makes this program the subreaper of what its children leave behind (PR_SET_CHILD_SUBREAPER), so
// that those processes come to it instead of to the system's init; false when the system refuses.
bool become_child_subreaper();

// Ends every child this program started that still runs (one started while the program was on
// its way out is in no list of the runtime's) and every process of their lineages that came to this
// program, and waits up to `limit` to reap them. For the program's exit, once the runtime has
// stopped: the reaps of the children run on it, and from here on this takes them over.
void end_all_children(std::chrono::milliseconds limit);

// Waits for `leader`, a process this program started as the leader of a process group of its own,
// and hands its wait status to `leader_ended`; then, for as long as the group has members, reaps
// those that come to this program (their subreaper) when their own parents have gone, so that
// none stays a zombie until the program's exit. Only members of that group are reaped: a child
// that other code started, and waits for, is never taken from it. Blocks: for a thread of its own.
void reap_group_blocking(pid_t leader, const std::function<void(int status)>& leader_ended);

// The file "node" in the folder of the running executable.
std::expected<std::filesystem::path, std::string> node_beside_executable();

// Cuts one stream's bytes into lines as described above.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_bytes = max_line_bytes) : max_bytes_(max_bytes) {}
  // The lines completed by these bytes.
  std::vector<std::string> feed(std::string_view bytes);
  // What is left at the end of the stream, as a last line; nothing when nothing is left.
  std::optional<std::string> finish();

 private:
  std::size_t max_bytes_;
  std::string pending_{};
  std::size_t scanned_ = 0;
};

}  // namespace korvel::platform::process
