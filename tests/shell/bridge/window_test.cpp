/*
 * Checks how a requested window kind is turned into the one that is shown, and how a browser
 * opener is started. The choice is tested as a plain function from an environment to a kind and a
 * warning, so those tests need no display. The opener tests put small scripts in a temporary
 * folder, start them through open_in_browser and wait on the future it gives for the script's exit
 * code. What a script saw comes back through a record file that the test reads afterwards. The
 * last test joins both halves on a running bridge, whose launch file has to vanish when the bridge
 * stops.
 */
#include "shell/bridge/window.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/support/runtime.hpp"
#include "shell/bridge/bridge.hpp"
#include "platform/process/child_process.hpp"
#include "support/log/capture.hpp"
#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"

// POSIX leaves this declaration to the program. The test's own child gets this environment through
// posix_spawn.
extern char** environ;

namespace korvel::shell::bridge {
namespace {

TEST(WindowChoice, FollowsTheRequestAsFarAsTheBuildAndTheDisplayAllow) {
  struct Case {
    // No value stands for a setting that was not given, which has to act like "auto".
    std::optional<std::string> requested;
    bool display;
    bool native;
    WindowKind kind;
    // True where a request cannot be met as it was put; an unset request and "auto" fall back
    // without a warning.
    bool warns;
  };
  // An unmet request still ends in the best kind available: "native" with a display but no native
  // window gives the browser and a warning, and without a display nothing is shown. Names are
  // matched exactly, so "Browser" counts as unknown: it lands where "auto" would, but warns.
  const Case cases[] = {
      {std::nullopt, true, false, WindowKind::browser, false},
      {"auto", true, false, WindowKind::browser, false},
      {"auto", true, true, WindowKind::native, false},
      {"auto", false, true, WindowKind::none, false},
      {std::nullopt, false, false, WindowKind::none, false},
      {"native", true, true, WindowKind::native, false},
      {"native", true, false, WindowKind::browser, true},
      {"native", false, false, WindowKind::none, true},
      {"browser", true, true, WindowKind::browser, false},
      {"browser", false, false, WindowKind::none, true},
      {"none", true, true, WindowKind::none, false},
      {"none", false, false, WindowKind::none, false},
      {"Browser", true, false, WindowKind::browser, true},
      {"kiosk", false, false, WindowKind::none, true},
  };
  for (const Case& c : cases) {
    const WindowChoice choice = choose_window(WindowEnvironment{c.requested, c.display, c.native});
    // Labels a failing row by its inputs, for example "native display" for a native request with a
    // display and no native window.
    const std::string name = c.requested.value_or("(unset)") + (c.display ? " display" : "") + (c.native ? " native" : "");
    EXPECT_EQ(choice.kind, c.kind) << name;
    EXPECT_EQ(choice.warning.has_value(), c.warns) << name;
  }
}

// A copy of the program without its window module is told where the module was looked for.
TEST(WindowChoice, AMissingModuleIsNamedByWhereItWasLookedFor) {
  // The fourth member is the path that was tried. The table above leaves it out and checks only
  // that a warning exists; here the whole text is compared.
  const WindowChoice missing =
      choose_window(WindowEnvironment{"native", true, false, "/opt/korvel/bin/korvel-window.so"});
  EXPECT_EQ(missing.kind, WindowKind::browser);
  EXPECT_EQ(missing.warning, "the native window's module was not found at /opt/korvel/bin/korvel-window.so: "
                             "opening the browser instead");
  // The program looks beside itself: here, beside the test's own executable.
  std::error_code error;
  // The link gives the executable's absolute path whatever the working directory or argv[0] is.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error);
  EXPECT_EQ(window_environment().native_module, self.parent_path() / "korvel-window.so");
}

// A script standing in for an opener, written into `dir` and made runnable.
std::filesystem::path script(const test::TempDir& dir, const std::string& name, const std::string& text) {
  const std::filesystem::path path = dir / name;
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  // That has to come before the script is started: Linux refuses to execute a file that is still
  // open for writing.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0700);
  return path;
}

// A stand-in for xdg-open that writes its argument count and arguments to `record`, then exits 3.
std::filesystem::path fake_opener(const test::TempDir& dir, const std::filesystem::path& record) {
  // printf repeats its format for each argument, so the count comes first and then one argument a
  // line. The record's path stands in single quotes inside the script and so must not contain one.
  // Status 3 is neither success nor a shell's usual failure, so a test that sees it knows it came
  // from this script.
  return script(dir, "fake-opener", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\nexit 3\n");
}

// Gives an empty string for a file that is missing as well as for an empty one, which lets a
// caller poll for a record that has yet to be written.
std::string read_text(const std::filesystem::path& file) {
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  return content.str();
}

TEST(OpenInBrowser, TheOpenerGetsTheLaunchFileAsItsOnlyArgument) {
  test::TempDir dir;
  const std::filesystem::path record = dir / "arguments";
  const std::filesystem::path opener = fake_opener(dir, record);
  // The space in the name matters: a command line split at spaces would hand over two arguments
  // and the record would begin with 2.
  const std::filesystem::path launch = dir / "launch file.html";

  auto started = open_in_browser(launch, opener.string());
  ASSERT_TRUE(started) << started.error();
  // The wait has a limit so that an opener that hangs is reported here instead of blocking in
  // get().
  ASSERT_EQ(started->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(started->get(), 3);
  EXPECT_EQ(read_text(record), "1\n" + launch.string() + "\n");
}

TEST(OpenInBrowser, WhatTheOpenerLeavesBehindIsReapedAndNoOtherChildIsTaken) {
  // As the program does: what its children leave behind comes to this process.
  ASSERT_TRUE(platform::process::become_child_subreaper());
  test::TempDir dir;
  const std::filesystem::path record = dir / "orphans";
  // One process left while the opener still runs (its parent ends first), one when it ends.
  const std::filesystem::path opener = script(dir, "opener",
      "#!/bin/sh\nsh -c 'sleep 0.2 & echo $! >> \"$0\"' '" + record.string() + "'\n"
      "sleep 0.6 &\necho $! >> '" + record.string() + "'\nsleep 0.4\n");
  // A child of this process's own, which only its starter may reap.
  pid_t own = -1;
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  // At 1.5 s this child outlives the opener and both orphans, so it is still there while they are
  // being reaped. Its status 7 shows later that the right child was waited for.
  std::string command = "sleep 1.5; exit 7";
  // posix_spawn takes pointers to writable characters and a null pointer at the end, so the
  // strings live in variables that outlast the call.
  std::vector<char*> argv{shell.data(), flag.data(), command.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&own, shell.c_str(), nullptr, nullptr, argv.data(), environ), 0);

  auto started = open_in_browser(dir / "launch.html", opener.string());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(started->get(), 0);
  std::vector<pid_t> orphans;
  std::ifstream in(record);
  for (pid_t pid = 0; in >> pid;) orphans.push_back(pid);
  // Without this count, an empty record would let the loop below pass without checking a single
  // process.
  ASSERT_EQ(orphans.size(), 2u) << read_text(record);
  // The opener's future can be ready before the second orphan has even ended, so each one gets
  // time to end and be reaped.
  for (pid_t orphan : orphans) EXPECT_TRUE(test::process_gone(orphan, std::chrono::seconds(5))) << orphan << " was left a zombie";

  int status = 0;
  // If anything else had collected this child, waitpid would return -1 here instead of its id.
  ASSERT_EQ(::waitpid(own, &status, 0), own) << "another child of this process was reaped for it";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

TEST(OpenInBrowser, TheOpenerStartsWithNoSignalBlockedWhateverItsStarterBlocks) {
  test::TempDir dir;
  const std::filesystem::path record = dir / "status";
  // Not a shell, which clears its mask itself: a program that keeps the mask it was started with.
  const std::filesystem::path opener = script(dir, "opener",
      "#!/usr/bin/awk -f\nBEGIN { while ((getline line < \"/proc/self/status\") > 0) if (line ~ /^SigBlk/)"
      " print line > \"" + record.string() + "\" }\n");
  // The program blocks the signals its watch takes in every thread.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigset_t before;
  // A new thread or process inherits the signal mask of the thread that creates it, so the signals
  // have to be blocked before the opener is started. The old mask is put back right after that
  // call and ahead of the next ASSERT, which would return from the test on failure and leave them
  // blocked for the tests that follow.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &watched, &before), 0);
  auto started = open_in_browser(dir / "launch.html", opener.string());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(started->get(), 0);
  // The mask is printed in hexadecimal with signal n at bit n-1. SIGINT (2) and SIGTERM (15) left
  // blocked would read 0000000000004002.
  EXPECT_EQ(read_text(record), "SigBlk:\t0000000000000000\n");
}

TEST(OpenInBrowser, TheOpenerHoldsItsThreeStreamsAndNoOtherDescriptorOfTheProgram) {
  test::TempDir dir;
  const std::filesystem::path record = dir / "held";
  // Left open across exec, as a library may leave one, at a number no shell uses itself.
  const int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 900);
  // F_DUPFD gives the lowest free number from 900 up, with close-on-exec off, or -1 when the
  // descriptor limit is too low for that.
  ASSERT_GE(leaked, 900);
  const std::filesystem::path opener = script(dir, "opener",
      "#!/bin/sh\nif [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo held; else echo closed; fi > '" +
      record.string() + "'\n");
  // The extra descriptor has to stay open until this call has started the opener, or there would
  // be nothing to keep from it.
  auto started = open_in_browser(dir / "launch.html", opener.string());
  ::close(leaked);
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(started->get(), 0);
  EXPECT_EQ(read_text(record), "closed\n");
}

TEST(OpenInBrowser, AMissingOpenerIsAnError) {
  auto started = open_in_browser("/tmp/x.html", "korvel-no-such-opener");
  // A program that cannot be found is reported by the call itself, so there is no future to wait
  // on.
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("korvel-no-such-opener"), std::string::npos);
}

TEST(OpenFrontend, WritesThePrivateLaunchFileAndOpensTheBrowserOnIt) {
  test::TempDir dir;
  server::testkit::Runtime runtime;
  auto bridge = Bridge::start(runtime.executor(), BridgeOptions{});
  ASSERT_TRUE(bridge) << bridge.error();
  const std::filesystem::path record = dir / "arguments";
  const std::filesystem::path opener = fake_opener(dir, record);
  support::log::ScopedCapture capture;

  struct Case {
    // What is asked for; `shown` is what open_frontend reports after trying, and the two differ
    // when the opener cannot be started.
    WindowKind chosen;
    std::string opener;
    WindowKind shown;
    bool opened;
  };
  // The third row asks for a browser whose opener does not exist: the call still succeeds and
  // still writes the launch file, but reports that nothing is shown.
  const Case cases[] = {
      {WindowKind::browser, opener.string(), WindowKind::browser, true},
      {WindowKind::none, opener.string(), WindowKind::none, false},
      {WindowKind::browser, "korvel-no-such-opener", WindowKind::none, false},
  };
  for (const Case& c : cases) {
    // A record left by an earlier row would otherwise satisfy this row's check.
    std::filesystem::remove(record);
    const std::filesystem::path launch = dir / "launch.html";
    auto shown = open_frontend(*bridge, WindowChoice{c.chosen, std::nullopt}, launch, c.opener);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->kind, c.shown);
    EXPECT_EQ(shown->launch_file, launch);
    EXPECT_NE(read_text(launch).find(bridge->launch_url()), std::string::npos);
    if (c.opened) {
      // The opener runs on; its record appears once it has written it.
      for (int i = 0; i < 2000 && read_text(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(read_text(record), "1\n" + launch.string() + "\n");
    }
  }
  // One line in all, from the row with the missing opener; the row that asks for no window must
  // not log a failure.
  EXPECT_EQ(capture.find("Failed to open the browser").size(), 1u);

  // The launch file cannot be written into a folder that does not exist, and unlike a missing
  // opener that is an error of the whole call.
  EXPECT_FALSE(open_frontend(*bridge, WindowChoice{}, dir / "missing" / "launch.html"));
  // The launch token is spent once the bridge stops; so is the file.
  runtime.run(bridge->stop());
  EXPECT_FALSE(std::filesystem::exists(dir / "launch.html"));
}

}  // namespace
}  // namespace korvel::shell::bridge
