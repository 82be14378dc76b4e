// Child processes started with the real `node`: their output as lines, their end at the reap with
// what they left behind ended too, the kill of everything below them, and the line cutting itself.

#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <algorithm>
#include <string>
#include <vector>

#include "server/support/runtime.hpp"
#include "test_support/child_process.hpp"

namespace korvel::platform::process {
namespace {

using Kind = ChildEvent::Kind;

// What a child delivered, for the test thread to wait on.
class Delivered {
 public:
  // The returned function keeps a bare pointer to this object, so the object has to outlive every
  // event the sink may still be handed. Notifying while the lock is held means a woken test thread
  // finds the new event already stored.
  ChildEventSink sink() {
    return [this](ChildEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    };
  }
  // Waits until the terminated event came; all events then.
  std::vector<ChildEvent> until_terminated(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // Looks at the newest event only, which is enough because Terminated is expected last. When
    // the limit passes first, the events gathered so far are returned just the same, so callers
    // check for an empty list and for the last kind before they trust the result.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !events_.empty() && events_.back().kind == Kind::Terminated; });
    return events_;
  }
  bool saw_line(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    // Every wake-up searches from the first event, so a line that came before this call counts
    // too. Lines of both streams match; the answer is false once the limit passes without one.
    return changed_.wait_for(lock, limit, [&] {
      for (const ChildEvent& e : events_)
        if (e.kind != Kind::Terminated && e.line.starts_with(prefix)) return true;
      return false;
    });
  }
  std::vector<ChildEvent> now() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Guards events_, which the sink fills while the test thread waits on it or copies it out.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChildEvent> events_;
};

ChildCommand node(std::string script, std::vector<std::pair<std::string, std::string>> env = {}) {
  // The script travels as a single argument after -e with no shell between, so it needs only the
  // quoting of C++ and JavaScript.
  return ChildCommand{KORVEL_NODE, {"-e", std::move(script)}, std::move(env)};
}

std::vector<std::string> lines_of(const std::vector<ChildEvent>& events, Kind kind) {
  std::vector<std::string> lines;
  // Keeps the order within one stream but drops how the two streams interleaved, so no expectation
  // rests on the order between stdout and stderr.
  for (const ChildEvent& e : events)
    if (e.kind == kind) lines.push_back(e.line);
  return lines;
}

TEST(ChildProcess, DeliversEachStreamsLinesThenOneTerminatedEventWithTheExitCode) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: " << KORVEL_NODE;
  server::testkit::Runtime runtime;
  Delivered delivered;
  // The script covers three line endings: 'one' ends in a plain line feed, 'given' in a carriage
  // return and a line feed, which are both dropped, and 'tail' in nothing, so it can only be
  // delivered once the stream is over. Setting process.exitCode instead of calling process.exit
  // lets node finish its writes before it ends with 3.
  auto child = spawn_child(runtime.executor(),
                           node("console.log('one'); console.error('bad'); console.log(process.env.KORVEL_X + '\\r');"
                                "process.stdout.write('tail'); process.exitCode = 3;",
                                {{"KORVEL_X", "given"}}),
                           delivered.sink());
  ASSERT_TRUE(child) << child.error();
  const std::vector<ChildEvent> events = delivered.until_terminated();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(lines_of(events, Kind::Stdout), (std::vector<std::string>{"one", "given", "tail"}));
  EXPECT_EQ(lines_of(events, Kind::Stderr), std::vector<std::string>{"bad"});
  EXPECT_EQ(events.back().kind, Kind::Terminated);
  EXPECT_EQ(events.back().code, 3);
  // A Terminated event at the back does not rule out an earlier one, so they are counted over the
  // whole list.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const ChildEvent& e) { return e.kind == Kind::Terminated; }), 1);
}

// A descriptor left open across exec (as a library may leave one), at a number far above any the
// child opens itself.
struct LeakedDescriptor {
  // F_DUPFD gives the lowest free number from 900 up and leaves close-on-exec unset. With
  // F_DUPFD_CLOEXEC the kernel would close the copy at the exec by itself, and the test would pass
  // whatever spawn_child did.
  int fd = ::fcntl(STDERR_FILENO, F_DUPFD, 900);
  ~LeakedDescriptor() { ::close(fd); }
};

TEST(ChildProcess, AChildHoldsItsThreeStreamsAndNoOtherDescriptorOfTheProgram) {
  server::testkit::Runtime runtime;
  LeakedDescriptor leaked;
  // Also catches a failed fcntl, whose -1 would make the child print 'closed' for the wrong
  // reason.
  ASSERT_GE(leaked.fd, 900);
  Delivered delivered;
  // In the child, fstatSync throws for a number that is not open, so 'closed' means the descriptor
  // did not get through the exec.
  auto child = spawn_child(runtime.executor(),
                           node("let held = true; try { require('fs').fstatSync(" + std::to_string(leaked.fd) +
                                "); } catch { held = false; } console.log(held ? 'held' : 'closed');"),
                           delivered.sink());
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(lines_of(delivered.until_terminated(), Kind::Stdout), std::vector<std::string>{"closed"});
}

TEST(ChildProcess, AProgramThatIsNotThereIsRefusedWithTheSystemsText) {
  server::testkit::Runtime runtime;
  Delivered delivered;
  auto child = spawn_child(runtime.executor(), ChildCommand{"/nonexistent/node", {}, {}}, delivered.sink());
  // The failure to start is the return value of spawn_child itself, so a caller need not wait for
  // an event to learn of it.
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

// Starts a detached helper (a session of its own, outside the child's group) that holds the
// child's output pipes, prints "helper <pid>", then runs `then`.
ChildCommand with_detached_helper(const std::string& then) {
  // The code in `then` runs as the callback of the write, after the helper's line has been handed
  // to the pipe. A process.exit placed right behind the write could end the child before the test
  // ever learns the pid.
  return node("const c = require('child_process').spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'],"
              " {detached: true, stdio: 'inherit'});"
              "process.stdout.write('helper ' + c.pid + '\\n', () => { " + then + " });");
}

pid_t helper_of(const std::vector<ChildEvent>& events) {
  // The prefix is seven characters long, so "helper 4711" gives 4711. Without such a line the
  // result is -1, which callers must refuse before using it as a pid.
  for (const std::string& line : lines_of(events, Kind::Stdout))
    if (line.starts_with("helper ")) return std::stoi(line.substr(7));
  return -1;
}

bool reaped(pid_t pid) { return test::process_gone(pid, std::chrono::seconds(10)); }

TEST(ChildProcess, TheEndIsTheReapEvenWhileWhatTheChildLeftHoldsItsPipes) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: " << KORVEL_NODE;
  // As the program does: what children leave behind comes to this process.
  ASSERT_TRUE(become_child_subreaper());
  server::testkit::Runtime runtime;
  Delivered delivered;
  auto child = spawn_child(runtime.executor(), with_detached_helper("process.exit(3)"), delivered.sink());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(delivered.saw_line("helper "));
  // The child exits right after printing the helper's line, so the clock starts close to its end.
  // The helper never stops by itself: an end that waited for the pipes to close would use up the
  // five seconds below instead of staying under three.
  const auto exited_around = std::chrono::steady_clock::now();
  const std::vector<ChildEvent> events = delivered.until_terminated(std::chrono::seconds(5));
  ASSERT_FALSE(events.empty());
  // If the limit passed without the end, the last event is still the helper's line, and the
  // message tells which rule was broken.
  ASSERT_EQ(events.back().kind, Kind::Terminated) << "the end waited for the helper's pipes";
  EXPECT_LT(std::chrono::steady_clock::now() - exited_around, std::chrono::seconds(3));
  EXPECT_EQ(events.back().code, 3);
  // The helper carried the child's lineage, so it went with it and was reaped here.
  const pid_t helper = helper_of(events);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(reaped(helper));
  EXPECT_TRUE(reaped((*child)->pid()));
}

TEST(ChildProcess, AKillEndsEveryProcessBelowTheChildAlsoOnesThatLeftItsGroup) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: " << KORVEL_NODE;
  // A helper whose parent died is handed to the nearest subreaper above it; without this call it
  // would go to another process, and this one could not reap it.
  ASSERT_TRUE(become_child_subreaper());
  server::testkit::Runtime runtime;
  Delivered delivered;
  // The child keeps running, and so would its helper, whose environment no longer carries the mark:
  // only its descent gives it away.
  auto child = spawn_child(runtime.executor(),
                           node("const c = require('child_process').spawn(process.execPath, ['-e',"
                                " 'setInterval(() => {}, 1000)'], {detached: true, stdio: 'ignore', env: {}});"
                                "console.log('helper ' + c.pid); setInterval(() => {}, 1000);"),
                           delivered.sink());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(delivered.saw_line("helper "));
  // The line was seen just above, so a copy of the present events is sure to hold it.
  const pid_t helper = helper_of(delivered.now());
  ASSERT_GT(helper, 0);
  EXPECT_TRUE((*child)->kill_blocking());
  const std::vector<ChildEvent> events = delivered.until_terminated(std::chrono::seconds(5));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Kind::Terminated);
  // The child's timer would keep it running for good, so ending by SIGKILL shows that the kill,
  // not an exit of its own, brought the event.
  EXPECT_EQ(events.back().signal, SIGKILL);
  EXPECT_TRUE(reaped(helper));
  // The group is gone: killing again counts as done.
  EXPECT_TRUE((*child)->kill_blocking());
}

TEST(ChildProcess, AtTheEndEveryChildStillRunningGoesWithWhatItLeftAlthoughNoRuntimeReapsItAnyMore) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: " << KORVEL_NODE;
  ASSERT_TRUE(become_child_subreaper());
  // Declared outside the block because the sink points into it and the events are read after the
  // runtime has gone.
  Delivered delivered;
  pid_t started = -1;
  {
    // A child started late, which nobody stopped: its runtime ends under it.
    server::testkit::Runtime runtime;
    auto child = spawn_child(runtime.executor(), with_detached_helper("setInterval(() => {}, 1000)"), delivered.sink());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(delivered.saw_line("helper "));
    // The pid is noted here since the child's handle and the runtime both go at the end of the
    // block.
    started = (*child)->pid();
  }
  const pid_t helper = helper_of(delivered.now());
  ASSERT_GT(helper, 0);
  // Called only after the runtime is destroyed. Inside the block the runtime could still do the
  // reaping, and the test would not show that this call manages alone.
  end_all_children(std::chrono::seconds(5));
  EXPECT_TRUE(reaped(started));
  EXPECT_TRUE(reaped(helper));
}

TEST(ChildProcess, EveryChildCarriesALineageMarkOfItsOwn) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: " << KORVEL_NODE;
  server::testkit::Runtime runtime;
  std::vector<std::string> marks;
  // Both children come from one runtime, so the marks must differ per child and not merely per
  // runtime.
  for (int i = 0; i < 2; ++i) {
    Delivered delivered;
    // The caller sets the same variable on purpose. If its value won, both children would print
    // the same 20 characters and fail both the length check and the comparison below.
    auto child = spawn_child(runtime.executor(),
                             node("console.log(process.env." + std::string(lineage_variable) + ")",
                                  {{std::string(lineage_variable), "chosen by the caller"}}),
                             delivered.sink());
    ASSERT_TRUE(child) << child.error();
    const std::vector<std::string> lines = lines_of(delivered.until_terminated(), Kind::Stdout);
    ASSERT_EQ(lines.size(), 1u);
    marks.push_back(lines.front());
  }
  EXPECT_EQ(marks[0].size(), 16u) << marks[0];
  EXPECT_NE(marks[0], marks[1]);
}

TEST(LineSplitter, CutsLinesCarriesSplitCharactersAndCapsLongLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    // Counted in bytes, not characters: with a cap of 4 the three-byte euro sign leaves room for
    // one more letter.
    std::size_t cap;
    std::vector<std::string> lines;  // including what finish() gives
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  // In the case that must not split a character, "ab" and the euro sign would take 5 bytes against
  // a cap of 4, so the cut falls before the sign; the sign and "c" then fill exactly 4, and "d" is
  // left over. A line of exactly the cap gives one line with no empty one after it.
  const std::vector<Case> cases = {
      {"lines across chunks", {"ab", "c\nd", "e\n"}, 64, {"abc", "de"}},
      {"a character split across writes", {"caf\xC3", "\xA9\n"}, 64, {"caf" + e_acute}},
      {"carriage return before the line feed", {"one\r\ntwo\r\n"}, 64, {"one", "two"}},
      {"ill-formed bytes become U+FFFD", {"b\xFF" "d\n"}, 64, {"b\xEF\xBF\xBD" "d"}},
      {"a truncated character at the end", {"x\xE2\x82"}, 64, {"x\xEF\xBF\xBD"}},
      {"a line of exactly the cap", {"abcd\n"}, 4, {"abcd"}},
      {"a longer line is cut at the cap", {"abcdefghij\n"}, 4, {"abcd", "efgh", "ij"}},
      {"the cut never splits a character", {"ab" + euro + "cd\n"}, 4, {"ab", euro + "c", "d"}},
      {"nothing left gives no last line", {"a\n"}, 64, {"a"}},
  };
  for (const Case& c : cases) {
    // A splitter carries unfinished bytes from one feed to the next, so each case needs a fresh
    // one.
    LineSplitter splitter(c.cap);
    std::vector<std::string> lines;
    for (const std::string& chunk : c.chunks)
      for (std::string& line : splitter.feed(chunk)) lines.push_back(std::move(line));
    // finish() hands out what is left without a line feed, such as "ij", or nothing if the input
    // ended on one. It comes after the last chunk, since only then is a half character known to be
    // truncated.
    if (auto last = splitter.finish()) lines.push_back(*last);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(LineSplitter, TheDefaultCapIs64KiB) {
  LineSplitter splitter;
  // This makes 65,546 letters before the line feed, cut into 65,536 and 10. The size is checked
  // against 64 * 1024 rather than the constant, so a changed constant fails here.
  std::vector<std::string> lines = splitter.feed(std::string(max_line_bytes + 10, 'a') + "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 64u * 1024u);
  EXPECT_EQ(lines[1].size(), 10u);
}

}  // namespace
}  // namespace korvel::platform::process
