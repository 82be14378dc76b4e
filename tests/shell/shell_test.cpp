/*
 * Tests the shell around the program's window: commands, exit and restart requests, events, the
 * tray, the lock that allows one instance per folder, and restarting. Most tests call the objects
 * directly and run a loop only where its answer is wanted. The restart tests go further and start
 * this test program anew from a death test's child process. Environment variables tell the new
 * program which checks apply and what to compare with, and it reports success by ending with
 * status 42. In an ordinary run, where those variables are unset, the tests meant for the new
 * program skip themselves.
 */
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "shell/handover.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::shell {
namespace {

// Gives the arguments back as the value, or fails when they are null, so one command covers both
// outcomes.
boost::asio::awaitable<CommandResult> echo(Json arguments) {
  if (arguments.is_null()) co_return std::unexpected(std::string("nothing to echo"));
  co_return arguments;
}

TEST(CommandsTest, EveryInvocationAnswersOneEnvelope) {
  Commands commands;
  ASSERT_TRUE(commands.add("echo", echo));
  // A name can be taken once; the second registration is refused.
  EXPECT_FALSE(commands.add("echo", echo));
  boost::asio::io_context context;
  auto invoke = [&](std::string name, Json arguments) {
    auto answer = boost::asio::co_spawn(context, commands.invoke(std::move(name), std::move(arguments)),
                                        boost::asio::use_future);
    // run() leaves the context stopped once its work is done. Without the restart, the second
    // call's run() would return at once and get() would wait for an answer nobody computes.
    context.restart();
    context.run();
    return answer.get();
  };
  EXPECT_EQ(invoke("echo", Json{{"a", 1}}), Json::parse(R"({"ok":true,"value":{"a":1}})"));
  EXPECT_EQ(invoke("echo", nullptr), Json::parse(R"({"ok":false,"error":"nothing to echo"})"));
  // An unknown name is answered in the same shape as a command that failed, not by an exception.
  EXPECT_EQ(invoke("plugin:x|y", nullptr), Json::parse(R"({"ok":false,"error":"unknown command `plugin:x|y`"})"));
}

TEST(ShellTest, AnExitRequestGoesThroughTheRunEventHandlerWhichMayPreventIt) {
  Shell shell;
  std::atomic<int> asked{0};
  shell.set_run_event_handler([&](const ExitRequested& request) {
    ++asked;
    // True lets the exit go ahead and false prevents it.
    return request.code == 3;  // the first request (no code) is held back
  });
  // Both requests are made before the loop runs, so they wait and are answered in order once it
  // does. The first is refused, and the second ends the loop with its code.
  shell.request_exit();
  shell.request_exit(3);
  EXPECT_EQ(shell.loop().run(), 3);
  // The refused request was put to the handler too, so it was asked twice for one exit.
  EXPECT_EQ(asked.load(), 2);
}

// The handler lets through only requests with the code 3; an exit asked for alongside a restart
// outweighs it while it waits for the handler's answer, while the handler holds it, and once the
// loop has ended.
TEST(ShellTest, ARestartIsTheChoiceOfTheRequestThatEndsTheLoopUnlessAnExitStandsAgainstIt) {
  struct Case {
    const char* name;
    // Requests made here are waiting when the loop starts; those made in after_run find it already
    // ended.
    std::function<void(Shell&)> before_run;
    std::function<void(Shell&)> after_run;
    bool restart;
  };
  const auto nothing = [](Shell&) {};
  const Case cases[] = {
      {"a prevented restart, then an exit",
       [](Shell& shell) {
         // The second argument asks for a restart instead of a plain exit. Code 0 is refused by
         // the handler, so this restart has to leave no trace: the later exit with code 3 ends the
         // loop, and no restart follows.
         shell.request_exit(0, true);
         shell.request_exit(3);
       },
       nothing, false},
      {"a prevented exit, then a restart",
       [](Shell& shell) {
         // The mirror of the row above: a refused exit must not weigh against the restart that is
         // then let through.
         shell.request_exit(0);
         shell.request_exit(3, true);
       },
       nothing, true},
      {"a restart, then an exit the ended loop never answers",
       [](Shell& shell) {
         shell.request_exit(3, true);
         // The restart has already ended the loop when this request's turn would come. It is never
         // answered, yet it counts as an exit someone wants and cancels the restart.
         shell.request_exit(3);
       },
       nothing, false},
      {"a restart, then an exit once the loop has ended", [](Shell& shell) { shell.request_exit(3, true); },
       [](Shell& shell) { shell.request_exit(); }, false},
      {"an exit the handler holds, then a restart",
       [](Shell& shell) {
         // A held exit ends nothing by itself: the loop still returns 3 through the restart
         // request. It only keeps that end from being a restart.
         shell.hold_exit();
         shell.request_exit(3, true);
       },
       nothing, false},
      {"an exit the handler held and let go of, then a restart",
       [](Shell& shell) {
         shell.hold_exit();
         // Letting go takes the held exit back completely, so the same restart request counts
         // again.
         shell.let_go_of_exit();
         shell.request_exit(3, true);
       },
       nothing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shell for each row, because requests and holds stay with the object.
    Shell shell;
    shell.set_run_event_handler([](const ExitRequested& request) { return request.code == 3; });
    c.before_run(shell);
    // The loop ends with 3 in each row, so the code does not tell the rows apart; only the restart
    // flag does.
    EXPECT_EQ(shell.loop().run(), 3);
    c.after_run(shell);
    EXPECT_EQ(shell.restart_requested(), c.restart);
  }
}

// What set-up looks at before it lets devices in or opens the window, while the loop does not run.
TEST(ShellTest, AnExitIsAskedFromItsRequestOnUntilTheHandlerPreventsIt) {
  struct Case {
    const char* name;
    std::function<void(Shell&)> before_run;
    // Before the loop runs, no request has been answered, so this shows what the mere asking does.
    bool asked_before_run;
    bool asked_after_run;
  };
  // A restart alone does not count as an exit being asked. The exit with code 4 counts until the
  // handler refuses it during the run, so that row goes from true to false. A held exit has not
  // been refused and stays true even after the loop has ended.
  const std::vector<Case> cases = {
      {"a restart", [](Shell& shell) { shell.request_exit(3, true); }, false, false},
      {"an exit", [](Shell& shell) { shell.request_exit(3); }, true, true},
      {"an exit the handler prevents, then a restart",
       [](Shell& shell) {
         shell.request_exit(4);
         shell.request_exit(3, true);
       },
       true, false},
      {"an exit the handler holds, then a restart",
       [](Shell& shell) {
         shell.hold_exit();
         shell.request_exit(3, true);
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    shell.set_run_event_handler([](const ExitRequested& request) { return request.code == 3; });
    c.before_run(shell);
    EXPECT_EQ(shell.exit_asked(), c.asked_before_run);
    EXPECT_EQ(shell.loop().run(), 3);
    EXPECT_EQ(shell.exit_asked(), c.asked_after_run);
  }
  // Without any request the answer is false.
  Shell idle;
  EXPECT_FALSE(idle.exit_asked());
}

TEST(ShellTest, EmitsReachEveryTarget) {
  Emitter events;
  std::vector<std::string> seen;
  // Each target marks what it saw with its own letter, so the list shows who was called and in
  // which order.
  events.add_target([&](std::string_view name, const Json& payload) { seen.push_back("a " + std::string(name) + payload.dump()); });
  events.add_target([&](std::string_view name, const Json&) { seen.push_back("b " + std::string(name)); });
  ASSERT_TRUE(events.emit("client-updates", Json{{"n", 1}}));
  // An empty name is refused, and the list checked below shows that it reached no target.
  EXPECT_FALSE(events.emit("", nullptr));
  EXPECT_EQ(seen, (std::vector<std::string>{R"(a client-updates{"n":1})", "b client-updates"}));
}

TEST(TrayTest, MenuChoicesReachTheHandlerOnlyForOfferedEntries) {
  MainLoop loop;
  // No icon is given. The third value of an entry says whether it can be chosen, so "off" is on
  // the menu but disabled.
  auto tray = Tray::build("main", "Korvel", std::nullopt,
                          {{"open", "Open", true}, {"quit", "Quit", true}, {"off", "Off", false}}, loop);
  ASSERT_TRUE(tray) << tray.error();
  std::vector<std::string> chosen;
  int clicks = 0;
  (*tray)->set_handlers([&](const std::string& id) { chosen.push_back(id); }, [&](const TrayIconEvent&) { ++clicks; });
  (*tray)->choose("quit");
  (*tray)->choose("off");
  (*tray)->choose("unknown");
  (*tray)->click({MouseButton::Left, ButtonState::Up});
  // The disabled entry and the id that is not on the menu are dropped without a call. The loop is
  // never run in this test, so the handlers must have been called within choose() and click()
  // themselves.
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  EXPECT_EQ(clicks, 1);
}

TEST(TrayTest, AMenuOrIconThatCannotBeBuiltIsRefused) {
  MainLoop loop;
  // Sixteen bytes are enough for 2x2 pixels at four bytes each; the 3x2 icon below would need 24.
  static const std::uint8_t pixels[16] = {};
  struct Case {
    const char* name;
    std::optional<IconImage> icon;
    std::vector<TrayMenuItem> menu;
    bool built;
  };
  // The 0x0 icon has exactly the zero bytes its size asks for and is refused all the same, as an
  // empty one. Ids have to be unique because a choice is reported by its id alone.
  const std::vector<Case> cases = {
      {"a 2x2 icon", IconImage{2, 2, pixels}, {{"open", "Open", true}}, true},
      {"no icon", std::nullopt, {{"open", "Open", true}}, true},
      {"too few pixels", IconImage{3, 2, pixels}, {{"open", "Open", true}}, false},
      {"an empty icon", IconImage{0, 0, {}}, {{"open", "Open", true}}, false},
      {"an entry without an id", std::nullopt, {{"", "Open", true}}, false},
      {"an entry without a text", std::nullopt, {{"open", "", true}}, false},
      {"two entries with one id", std::nullopt, {{"open", "Open", true}, {"open", "Again", true}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tray::build("main", "Korvel", c.icon, c.menu, loop).has_value(), c.built) << c.name;
  }
}

TEST(SingleInstanceTest, ASecondLaunchAsksTheFirstToRevealItselfAndAReleasedFolderCanBeTakenAgain) {
  test::TempDir dir;
  std::atomic<int> reveals{0};
  // The callback may run on another thread than the test's, hence the atomic counter.
  auto first = SingleInstance::acquire(dir.path(), [&] { ++reveals; });
  ASSERT_TRUE(first);
  // Checked with ASSERT because std::get further down would throw on the other alternative.
  ASSERT_TRUE(std::holds_alternative<SingleInstance::First>(*first));

  auto second = SingleInstance::acquire(dir.path(), [] {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::Second>(*second));
  // True means that the first instance was reached, not only that the folder is taken.
  EXPECT_TRUE(std::get<SingleInstance::Second>(*second).told);
  // The second launch can return before the first has run its callback, so the count is polled for
  // up to 5000 times 2 ms, about ten seconds.
  for (int i = 0; i < 5000 && reveals.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(reveals.load(), 1);

  // Release alone has to free the folder: the `first` object still exists when the third launch
  // tries.
  std::get<SingleInstance::First>(*first).guard->release();
  auto third = SingleInstance::acquire(dir.path(), [] {});
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::First>(*third));
}

TEST(SingleInstanceTest, AHandedOverLockKeepsOtherLaunchesOutUntilTheProgramGivenItTakesIt) {
  test::TempDir dir;
  auto first = SingleInstance::acquire(dir.path(), [] {});
  ASSERT_TRUE(first && std::holds_alternative<SingleInstance::First>(*first));
  // Gives up the instance but keeps its lock, as a descriptor that now belongs to the caller.
  const int kept = std::get<SingleInstance::First>(*first).guard->hand_over();
  // 0 to 2 are the standard streams, which a started program would use for something else.
  ASSERT_GT(kept, 2);
  // Nobody answers launches during the hand-over, so the socket must not stay behind for them to
  // find.
  EXPECT_FALSE(std::filesystem::exists(dir / "korvel.sock"));

  // Between the hand-over and its taking, another launch finds the folder held.
  auto between = SingleInstance::acquire(dir.path(), [] {});
  ASSERT_TRUE(between);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::Second>(*between));

  std::atomic<int> reveals{0};
  // Passing the descriptor makes this a continuation of the lock already held. The launch just
  // before, which passed none, was turned away from the same folder.
  auto taken = SingleInstance::acquire(dir.path(), [&] { ++reveals; }, kept);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::First>(*taken));
  auto later = SingleInstance::acquire(dir.path(), [] {});
  ASSERT_TRUE(later && std::holds_alternative<SingleInstance::Second>(*later));
  // Being told shows that the program which took the lock over is answering on the socket again.
  EXPECT_TRUE(std::get<SingleInstance::Second>(*later).told);
}

TEST(SingleInstanceTest, AFolderTooDeepForASocketStillKeepsASecondLaunchOut) {
  test::TempDir dir;
  // On Linux a socket's path has room for 108 bytes, so 120 letters exceed it whatever the
  // temporary folder is called. One file name may have up to 255, so the folder itself can be
  // made.
  const std::filesystem::path deep = dir / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  auto first = SingleInstance::acquire(deep, [] {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::First>(*first));
  auto second = SingleInstance::acquire(deep, [] {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::Second>(*second));
  // The lock works without the socket, but there is no way to tell the first instance to show
  // itself.
  EXPECT_FALSE(std::get<SingleInstance::Second>(*second).told);
}

}  // namespace
}  // namespace korvel::shell

namespace korvel::shell {
namespace {

// EXPECT_EXIT runs its statement in a child process, so it is that child which is replaced and not
// the test run. Had the restart failed, the call would return, the statement would end without an
// exit and the test would fail.
TEST(RestartTest, TheProgramStartsItselfAgainWithTheGivenArguments) {
  // The test program itself, started anew, lists no tests for a filter that matches none and ends.
  EXPECT_EXIT((void)restart_process(running_program(), {"korvel_shell_tests", "--gtest_filter=NoSuchTest.AtAll"}),
              ::testing::ExitedWithCode(0), "");
}

// The process's name as the system lists it (what a search by name finds).
std::string process_name() {
  // The line in this file ends with a line feed, which getline removes.
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Run by the test below, in the program it started anew (twice over): ends with 42 when the
// process still has the program's own name.
TEST(RestartTest, TheRestartedProgramKeepsItsName) {
  const char* wanted = std::getenv("KORVEL_TEST_NAME");
  if (wanted == nullptr) GTEST_SKIP() << "run by the restart below";
  EXPECT_EQ(process_name(), wanted);
  // Returning leaves the end to the test framework, whose failing status is not the 42 the
  // starting test waits for.
  if (HasFailure()) return;
  // Set only for the first of the two new starts. It is removed before the next one, which would
  // otherwise restart itself without end.
  if (std::getenv("KORVEL_TEST_AGAIN") != nullptr) {
    ::unsetenv("KORVEL_TEST_AGAIN");
    (void)restart_process(running_program(),
                          {"korvel_shell_tests", "--gtest_filter=RestartTest.TheRestartedProgramKeepsItsName"});
    // Reached only when the restart failed, since a successful one does not return.
    std::_Exit(5);
  }
  // Ends at once with a status the framework does not use. Its own 0 could also come from a run in
  // which the test was skipped.
  std::_Exit(42);
}

TEST(RestartTest, TheProgramKeepsItsNameAcrossRestarts) {
  // The kernel keeps the first 15 bytes of the file's name.
  const std::string name = process_name();
  // A file named korvel_shell_tests, 18 bytes long, is listed as korvel_shell_te. If this did not
  // hold at the outset, the comparison after the restarts would prove nothing.
  ASSERT_EQ(name, running_program().filename().string().substr(0, 15));
  // Three programs take part: the child forked here, the one it starts, which still sees
  // KORVEL_TEST_AGAIN, and the one that starts in turn, which compares the name and ends with 42.
  // That status passes through because a restart keeps the process.
  EXPECT_EXIT(
      {
        ::setenv("KORVEL_TEST_NAME", name.c_str(), 1);
        ::setenv("KORVEL_TEST_AGAIN", "1", 1);
        (void)restart_process(running_program(),
                              {"korvel_shell_tests", "--gtest_filter=RestartTest.TheRestartedProgramKeepsItsName"});
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(42), "");
}

// Shared by the test that hands it over and the one that receives it, so that the receiver can
// compare it and search its environment for it.
constexpr const char* handed_token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The test program started anew by the test below runs this test alone, on what it was handed, and
// ends with 42 when it holds all of it.
TEST(RestartTest, TheRestartedProgramHoldsWhatItWasHandedAndTheTokenIsInNoEnvironment) {
  const char* lock_path = std::getenv("KORVEL_TEST_HANDED_LOCK");
  if (lock_path == nullptr) GTEST_SKIP() << "run by the restart below";
  // Has to run before the checks below, since it is what turns the inherited descriptors and lines
  // into a Handover.
  const std::optional<Handover> handover = take_handover();
  ASSERT_TRUE(handover && handover->bridge);
  // Taking the hand-over also removes its variable, so programs started later do not see it.
  EXPECT_EQ(std::getenv("KORVEL_HANDOVER"), nullptr);
  EXPECT_EQ(handover->bridge->token, handed_token);
  EXPECT_EQ(handover->bridge->screen, "devices");
  // Greater than 2147483647, the largest signed 32-bit number, so a signed conversion on the way
  // would fail or change it.
  EXPECT_EQ(handover->bridge->user_time, 4000000123u);
  // The name the program before had, which an exec of the running image would not give.
  EXPECT_EQ(process_name(), "handed-name");
  for (const int listener : {handover->bridge->listener, handover->devices}) {
    int listening = 0;
    socklen_t length = sizeof(listening);
    ASSERT_EQ(::getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length), 0);
    // The socket reports 1 only while it is listening, so this shows that the listening sockets
    // themselves came across and not merely open descriptors.
    EXPECT_EQ(listening, 1);
  }
  // Two separate sockets were handed over; the same number twice would mean that one of them was
  // lost.
  EXPECT_NE(handover->bridge->listener, handover->devices);
  // Close-on-exec again, all of them: nothing this program starts inherits them.
  for (const int fd : {handover->bridge->listener, handover->devices, handover->instance_lock}) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  // The paths as they were, whatever bytes they hold.
  EXPECT_EQ(handover->program, "/opt/k orvel/100%/korvel");
  // The folder's name contains the characters %41 as they stand. Decoding once too often would
  // turn them into "A".
  EXPECT_EQ(handover->resources, std::getenv("KORVEL_TEST_HANDED_RESOURCES"));
  // The children asked to end, each with its start.
  EXPECT_EQ(handover->asked_to_end,
            (std::vector<platform::process::ProcessStart>{{1234, 5678}, {4321, 99}}));
  // The lock is still this process's: another open of the file cannot take it.
  const int other = ::open(lock_path, O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock lock belongs to the open file, not to the process, so a fresh open conflicts even
  // inside the process that holds the lock. Success here would mean that the lock was dropped
  // during the restart.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  // This file shows the environment as it was when the program started. Looking at the current
  // variables would not be enough, because one removed since then would no longer be found.
  std::ifstream environ_file("/proc/self/environ", std::ios::binary);
  const std::string environment(std::istreambuf_iterator<char>(environ_file), {});
  EXPECT_EQ(environment.find(handed_token), std::string::npos);
  // Told apart from a start that ran no test at all.
  if (!HasFailure()) std::_Exit(42);
}

TEST(RestartTest, ARestartHandsItsListenersTheLockAndItsFoldersToTheProgramItStarts) {
  test::TempDir dir;
  const std::string lock_path = (dir.path() / "korvel.lock").string();
  // The child ends with a different status for each step that can fail: 3 for a listener, 4 for
  // the lock and 5 for a restart that returned. The descriptors are all opened close-on-exec, so
  // the restart itself has to let the handed ones through.
  EXPECT_EXIT(
      {
        const auto listening = [] {
          const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          // The port stays zero, so the system picks a free one for each call and the two
          // listeners cannot collide.
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
              ::listen(listener, 4) != 0) {
            std::_Exit(3);
          }
          return listener;
        };
        const int bridge = listening();
        const int devices = listening();
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) std::_Exit(4);
        ::setenv("KORVEL_TEST_HANDED_LOCK", lock_path.c_str(), 1);
        // A space, a line's end, a tab and "%" in a folder's name travel too.
        const std::string resources = (dir.path() / "res ources\n\t%41" / "resources").string();
        ::setenv("KORVEL_TEST_HANDED_RESOURCES", resources.c_str(), 1);
        (void)restart_process(
            running_program(),
            {"korvel_shell_tests",
             "--gtest_filter=RestartTest.TheRestartedProgramHoldsWhatItWasHandedAndTheTokenIsInNoEnvironment"},
            Handover{BridgeHandover{bridge, handed_token, "devices", 4000000123u}, lock, "handed-name", devices,
                     "/opt/k orvel/100%/korvel", resources, {{1234, 5678}, {4321, 99}}});
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(42), "");
}

// A hand-over as a start finds it after the exec: the pipe holding its lines, and descriptors open
// without close-on-exec, as the exec let them through. Of those, only what a line it knows names
// (the last of its kind) stays; what the start opened itself, close-on-exec, is left alone.
TEST(RestartTest, AStartClosesEveryHandedDescriptorItDoesNotTakeUp) {
  // Of the two "devices" lines the later one wins, so the descriptor in the earlier is closed. The
  // first "bridge" line has a number and a token and is taken; the second has no token, must not
  // replace the first, and its descriptor is closed. "future" is a kind not known here, and
  // `unnamed` stands in no line at all, so both are closed as well, like the pipe that carried the
  // lines. The pair opened close-on-exec cannot have come through an exec, which is how it is told
  // apart.
  EXPECT_EXIT(
      {
        const auto crossing = [] {
          // Opened with pipe rather than pipe2, so close-on-exec is off, as on a descriptor that
          // has just come through an exec. Each call leaves one open descriptor, the reading end.
          int ends[2];
          if (::pipe(ends) != 0) std::_Exit(3);
          ::close(ends[1]);
          return ends[0];
        };
        const int lock = crossing();
        const int replaced = crossing();
        const int devices = crossing();
        const int bridge = crossing();
        const int unknown = crossing();
        const int not_whole = crossing();
        const int unnamed = crossing();
        int own[2];
        if (::pipe2(own, O_CLOEXEC) != 0) std::_Exit(3);
        const std::string lines = fmt::format(
            "lock {}\ndevices {}\ndevices {}\nbridge {} {}\nfuture {} 1\nbridge {}\nname handed\n", lock, replaced,
            devices, bridge, handed_token, unknown, not_whole);
        int handover_pipe[2];
        if (::pipe(handover_pipe) != 0 ||
            ::write(handover_pipe[1], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
          std::_Exit(3);
        }
        ::close(handover_pipe[1]);
        ::setenv("KORVEL_HANDOVER", std::to_string(handover_pipe[0]).c_str(), 1);

        const std::optional<Handover> handover = take_handover();
        if (!handover || !handover->bridge) std::_Exit(4);
        const auto open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
        std::string wrong;
        for (const auto& [fd, kept] : {std::pair{lock, true}, std::pair{devices, true}, std::pair{bridge, true},
                                      std::pair{own[0], true}, std::pair{own[1], true}, std::pair{replaced, false},
                                      std::pair{unknown, false}, std::pair{not_whole, false},
                                      std::pair{unnamed, false}, std::pair{handover_pipe[0], false}}) {
          // `kept` is what should hold, so a mismatch means the opposite is true: a descriptor
          // that should be kept is reported as closed. Mismatches are collected, so one run shows
          // them all.
          if (open(fd) != kept) wrong += fmt::format("{} is {}\n", fd, kept ? "closed" : "open");
        }
        if (handover->instance_lock != lock || handover->devices != devices || handover->bridge->listener != bridge) {
          // Staying open is not enough: each descriptor has to be handed on in its own role, and a
          // swap of two of them would pass the loop above.
          wrong += "the hand-over names other descriptors\n";
        }
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 42 : 5);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace korvel::shell
