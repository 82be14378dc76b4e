// Child processes started with the real `node`: their output as lines, their end only after both
// pipes have closed and the reap, the group kill, and the line cutting itself.

#include "shell/process/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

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

namespace korvel::shell::process {
namespace {

using Kind = ChildEvent::Kind;

// What a child delivered, for the test thread to wait on.
class Delivered {
 public:
  // The function given out holds a pointer to this object, so the object has to stay where it is
  // and live as long as events may still be delivered.
  ChildEventSink sink() {
    return [this](ChildEvent event) {
      // Events arrive while the test thread may be reading or waiting, so the list is changed only
      // under the lock.
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    };
  }
  // Waits until the terminated event came; all events then.
  std::vector<ChildEvent> until_terminated(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    // Only the last event is looked at, which relies on Terminated coming after all the lines.
    // When the limit passes, the events so far are returned, so callers check the last one's kind
    // themselves.
    changed_.wait_for(lock, limit, [&] { return !events_.empty() && events_.back().kind == Kind::Terminated; });
    return events_;
  }
  // Looks at the lines of both streams, including those that came before the call. False means the
  // limit passed without a match.
  bool saw_line(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const ChildEvent& e : events_)
        if (e.kind != Kind::Terminated && e.line.starts_with(prefix)) return true;
      return false;
    });
  }
  // A copy of what has come so far, without waiting, for showing that an event has not arrived
  // yet.
  std::vector<ChildEvent> now() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // In order of delivery, guarded by mutex_; each addition is announced through changed_.
  std::vector<ChildEvent> events_;
};

// Runs the text as a script through node's -e option, with `env` as variables for the child.
ChildCommand node(std::string script, std::vector<std::pair<std::string, std::string>> env = {}) {
  return ChildCommand{KORVEL_NODE, {"-e", std::move(script)}, std::move(env)};
}

// Keeps the order within one stream. The two streams are separate pipes, so tests compare each by
// itself and expect nothing about how they interleave.
std::vector<std::string> lines_of(const std::vector<ChildEvent>& events, Kind kind) {
  std::vector<std::string> lines;
  for (const ChildEvent& e : events)
    if (e.kind == kind) lines.push_back(e.line);
  return lines;
}

// No such process, or only its zombie waiting for whoever adopted it.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // The entry disappears once the process has been reaped, and then there is no line to read.
  if (!std::getline(stat, text)) return true;
  // The line reads like "12 (name) S 1 ...", and the name may itself hold spaces and brackets.
  // Searching for the last ")" skips it whole, so the state letter is two places further on: for
  // "12 (a) b) Z 1" that is Z.
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

TEST(ChildProcess, DeliversEachStreamsLinesThenOneTerminatedEventWithTheExitCode) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: " << KORVEL_NODE;
  server::testkit::Runtime runtime;
  Delivered delivered;
  auto child = spawn_child(runtime.executor(),
                           node("console.log('one'); console.error('bad'); console.log(process.env.KORVEL_X + '\\r');"
                                "process.stdout.write('tail'); process.exitCode = 3;",
                                {{"KORVEL_X", "given"}}),
                           delivered.sink());
  ASSERT_TRUE(child) << child.error();
  const std::vector<ChildEvent> events = delivered.until_terminated();
  ASSERT_FALSE(events.empty());
  // "given" shows two things at once: the variable reached the child, and the carriage return
  // before the line feed was cut. "tail" was written without a line feed and still has to arrive
  // as a line when the stream ends.
  EXPECT_EQ(lines_of(events, Kind::Stdout), (std::vector<std::string>{"one", "given", "tail"}));
  EXPECT_EQ(lines_of(events, Kind::Stderr), std::vector<std::string>{"bad"});
  EXPECT_EQ(events.back().kind, Kind::Terminated);
  EXPECT_EQ(events.back().code, 3);
  // The end is reported once, although two pipes close and a process is reaped to bring it about.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const ChildEvent& e) { return e.kind == Kind::Terminated; }), 1);
}

TEST(ChildProcess, AProgramThatIsNotThereIsRefusedWithTheSystemsText) {
  server::testkit::Runtime runtime;
  Delivered delivered;
  auto child = spawn_child(runtime.executor(), ChildCommand{"/nonexistent/node", {}, {}}, delivered.sink());
  // The failed start comes back from spawn_child itself, not later as a terminated event.
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, TheGroupKillEndsAGrandchildThatHoldsThePipesSoTheEndIsReported) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: " << KORVEL_NODE;
  server::testkit::Runtime runtime;
  Delivered delivered;
  // The grandchild inherits the child's output pipes and runs until it is killed. The child exits
  // only from the callback of its write, so the line with the grandchild's id is out before it
  // ends.
  auto child = spawn_child(runtime.executor(),
                           node("const c = require('child_process').spawn(process.execPath, ['-e', "
                                "'setInterval(() => {}, 1000)'], {stdio: 'inherit'});"
                                "process.stdout.write('grandchild ' + c.pid + '\\n', () => process.exit(0));"),
                           delivered.sink());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(delivered.saw_line("grandchild "));
  // The child itself has exited (it waits as a zombie for the reap), but its grandchild keeps the
  // pipes open: no end yet.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // No event marks this moment, so the process table is polled. An unreaped child counts as gone
  // here, which is the state the test needs.
  while (!gone((*child)->pid()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(gone((*child)->pid()));
  std::vector<ChildEvent> so_far = delivered.now();
  EXPECT_TRUE(so_far.empty() || so_far.back().kind != Kind::Terminated);
  // "grandchild " is 11 characters long, so the line "grandchild 4242" leaves "4242". The earlier
  // wait for that line ensures there is a first one.
  const pid_t grandchild = std::stoi(lines_of(so_far, Kind::Stdout).front().substr(11));

  // The child has already exited, so this can only work by reaching the rest of its process group.
  // Ending the grandchild closes the last writing ends of the pipes, which lets the terminated
  // event come.
  EXPECT_TRUE((*child)->kill());
  const std::vector<ChildEvent> events = delivered.until_terminated();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Kind::Terminated);
  // The code is the child's own exit(0), not the signal that ended the grandchild.
  EXPECT_EQ(events.back().code, 0);
  EXPECT_TRUE(gone(grandchild));
  // The group is gone: killing again counts as done.
  EXPECT_TRUE((*child)->kill());
}

TEST(LineSplitter, CutsLinesCarriesSplitCharactersAndCapsLongLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    // Counted in bytes, not characters.
    std::size_t cap;
    std::vector<std::string> lines;  // including what finish() gives
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  // With a cap of 4, "ab" and the three-byte euro sign would make 5 bytes, so the cut falls after
  // "ab"; the sign and "c" then fill exactly 4, and "d" is left. A line of exactly 4 bytes gives
  // one line and no empty one after it. In the row with the byte FF the literal is split before
  // "d", because a hexadecimal escape would otherwise swallow that letter as another digit.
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
    // One splitter serves all chunks of a row, since it carries the unfinished line, and any
    // half-received character, from one feed to the next.
    LineSplitter splitter(c.cap);
    std::vector<std::string> lines;
    for (const std::string& chunk : c.chunks)
      for (std::string& line : splitter.feed(chunk)) lines.push_back(std::move(line));
    // Gives what was left without a line feed, or nothing if the input ended with one.
    if (auto last = splitter.finish()) lines.push_back(*last);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(LineSplitter, TheDefaultCapIs64KiB) {
  LineSplitter splitter;
  // Ten bytes over the cap: 65536 + 10 letters have to come out as one full line and a rest of
  // ten.
  std::vector<std::string> lines = splitter.feed(std::string(max_line_bytes + 10, 'a') + "\n");
  ASSERT_EQ(lines.size(), 2u);
  // Written as a number rather than as max_line_bytes, so that a change of the constant shows up
  // here.
  EXPECT_EQ(lines[0].size(), 64u * 1024u);
  EXPECT_EQ(lines[1].size(), 10u);
}

}  // namespace
}  // namespace korvel::shell::process
