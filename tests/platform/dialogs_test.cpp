/*
 * Runs the file dialogs against a Perl script in place of the real program and checks both
 * directions: options that become arguments, and output with an exit status that becomes paths, a
 * cancel or an error. Script and tests exchange their data through files in one temporary folder.
 * A test therefore prepares the answer before it opens a dialog and reads the recorded arguments
 * or signal mask afterwards. The last test covers the set-ups in which no dialog can be started.
 */
#include "platform/dialogs.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using test_support::run_async;

// A stand-in for the dialog program: writes its arguments one per line beside itself, and the signals
// it started with blocked, prints the prepared answer and ends with the prepared status; a lingering
// one closes its output first and ends only a while later.
class FakeDialogProgram {
 public:
  // The stream is a temporary that closes at the end of its statement; Linux refuses to execute a
  // file that is still open for writing.
  FakeDialogProgram() {
    // Perl, not sh: a shell clears its blocked signals as it starts, which would hide what it was
    // started with.
    std::ofstream(program()) << R"(#!/usr/bin/perl
my $here = $0; $here =~ s{/[^/]*$}{};
sub slurp { open(my $h, '<', $_[0]) or return ''; local $/; my $t = <$h>; return $t; }
sub spill { open(my $h, '>', "$here/$_[0]") or die "$_[0]: $!"; print $h $_[1]; }
spill('args', join('', map { "$_\n" } @ARGV));
my ($blocked) = slurp('/proc/self/status') =~ /^(SigBlk:.*)$/m;
spill('blocked', "$blocked\n");
$| = 1;
print slurp("$here/answer");
if (-e "$here/linger") { close(STDOUT); sleep(slurp("$here/linger")); }
exit(slurp("$here/status") + 0);
)";
    fs::permissions(program(), fs::perms::owner_all);
  }
  // The script cuts the last part off its own path to find its folder, so it has to lie beside the
  // files it exchanges with the tests.
  fs::path program() const { return folder_ / "zenity"; }
  // Each call replaces both files, so nothing of an earlier answer remains. Binary mode keeps
  // separators and line ends as given.
  void prepare(const std::string& answer, int status) {
    std::ofstream(folder_ / "answer", std::ios::binary) << answer;
    std::ofstream(folder_ / "status") << status;
  }
  // Stays in force for every later run of this fake, since `prepare` does not remove the file.
  void linger(const std::string& seconds) { std::ofstream(folder_ / "linger") << seconds; }
  // Empty if the script has not run.
  std::string blocked_signals() const {
    std::ifstream in(folder_ / "blocked");
    std::string line;
    std::getline(in, line);
    return line;
  }
  // Holds the arguments of the latest run only, and is empty if there was none. An argument with a
  // line break in it would come back as two.
  std::vector<std::string> arguments() const {
    std::ifstream in(folder_ / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  test::TempDir folder_{"korvel-dialog"};
};

TEST(ZenityDialogs, TheProgramsAnswerIsThePickedPathsOrACancel) {
  FakeDialogProgram fake;
  auto dialogs = make_dialogs({.program = fake.program(), .display = true});
  using Paths = std::optional<std::vector<std::string>>;
  // `expected` has two levels: an empty outer optional is an error, while an outer one holding an
  // empty inner one is a cancel.
  struct Case {
    const char* name;
    std::string output;
    int status;
    std::optional<Paths> expected;  // none: an error
  };
  // The paths are split at \x1f and the final line break is dropped. Status 1 is a cancel, and so
  // is a status of 0 with nothing but a line break; status 5 is an error.
  const std::vector<Case> cases{
      {"one file", "/home/ann/a b.png\n", 0, Paths{{"/home/ann/a b.png"}}},
      {"several files", "/x/a.png\x1f/x/b.png\n", 0, Paths{{"/x/a.png", "/x/b.png"}}},
      {"cancelled", "", 1, Paths{}},
      {"nothing picked", "\n", 0, Paths{}},
      {"the program failed", "", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.prepare(c.output, c.status);
    domain::OpenDialogOptions several;
    several.multiple = true;
    const auto opened = run_async(dialogs->open(several));
    if (!c.expected) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().to_string(), "Infrastructure error: The file dialog failed (exit status 5)");
      // A failed result holds no value for the checks below.
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(*opened, *c.expected);
  }
  // Also replaces the status 5 that the last case left behind.
  fake.prepare("/home/ann/deck.json\n", 0);
  const auto saved = run_async(dialogs->save({}));
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(*saved, std::optional<std::string>("/home/ann/deck.json"));
  fake.prepare("", 1);
  EXPECT_EQ(run_async(dialogs->save({})).value(), std::optional<std::string>());
}

// Each option travels as one argument, so the shell characters in the title arrive unchanged. In a
// filter the bar separates name from patterns, so the one in "Images | all" is removed and two
// spaces remain. The extensions "../x" and "" are dropped, a filter without a name is labelled
// with its pattern, and "Bad" disappears because "a b" was its only extension.
TEST(ZenityDialogs, OptionsBecomeArgumentsOfTheirOwn) {
  FakeDialogProgram fake;
  // A cancel is enough here: it counts as success, and the arguments are recorded before the
  // script answers.
  fake.prepare("", 1);
  ZenityDialogs dialogs(fake.program());
  const domain::OpenDialogOptions options{
      .title = "Pick; $(rm -rf ~) an icon",
      .filters = {{"Images | all", {"png", "svg", "../x", ""}}, {"", {"*"}}, {"Bad", {"a b"}}},
      .default_path = "/home/ann/My Pictures/",
      .multiple = false,
      .directory = true,
  };
  EXPECT_TRUE(run_async(dialogs.open(options)));
  EXPECT_EQ(fake.arguments(), (std::vector<std::string>{
                                  "--file-selection",
                                  "--separator=\x1f",
                                  "--directory",
                                  "--title=Pick; $(rm -rf ~) an icon",
                                  "--filename=/home/ann/My Pictures/",
                                  "--file-filter=Images  all | *.png *.svg",
                                  "--file-filter=* | *",
                              }));
  domain::SaveDialogOptions export_options;
  export_options.title = "Export";
  export_options.filters = {{"Decks", {"json"}}};
  EXPECT_TRUE(run_async(dialogs.save(export_options)));
  // This run has overwritten the arguments of the open dialog. Options left unset add no argument.
  EXPECT_EQ(fake.arguments(),
            (std::vector<std::string>{"--file-selection", "--save", "--title=Export", "--file-filter=Decks | *.json"}));
}

// The dialog is a program of the user's: it starts with no signal blocked although this program
// blocks the ones its signal watch takes, and a dialog that ends a while after closing its output
// holds no worker meanwhile.
TEST(ZenityDialogs, TheDialogStartsWithNoSignalBlockedAndIsAwaitedWithoutHoldingAWorker) {
  FakeDialogProgram fake;
  fake.prepare("/home/ann/a.png\n", 0);
  // The script closes its output at once but ends a second later, which leaves time for the 400 ms
  // timer to fire in between.
  fake.linger("1");
  ZenityDialogs dialogs(fake.program());
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGINT);
  sigset_t before;
  // Blocked before the dialog is run, because new threads and child processes inherit the mask of
  // the thread that starts them.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &watched, &before), 0);
  std::atomic<bool> answered{false};
  std::atomic<bool> ticked_while_open{false};
  run_async(
      [&]() -> boost::asio::awaitable<void> {
        std::vector<boost::asio::awaitable<void>> both;
        // The lambda takes references as parameters instead of capturing them: the lambda object
        // is gone after this statement, while the coroutine's frame keeps its parameters until it
        // runs.
        both.push_back([](ZenityDialogs& d, std::atomic<bool>& done) -> boost::asio::awaitable<void> {
          // Named, not a temporary inside the co_await: GCC 12 may end such temporaries too early.
          auto call = d.open(domain::OpenDialogOptions{});
          const auto opened = co_await std::move(call);
          EXPECT_TRUE(opened);
          done = true;
        }(dialogs, answered));
        both.push_back([](std::atomic<bool>& done, std::atomic<bool>& ticked) -> boost::asio::awaitable<void> {
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
          timer.expires_after(std::chrono::milliseconds(400));
          co_await timer.async_wait(boost::asio::use_awaitable);
          // With a single worker, a blocking wait for the script would delay this line until the
          // dialog had answered, and `ticked` would be false.
          ticked = !done;
        }(answered, ticked_while_open));
        co_await test_support::join_all(std::move(both));
      }(),
      {.threads = 1});
  // Restored before the checks, so that later tests in this process start with the mask they
  // expect.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(ticked_while_open) << "the only worker waited for the dialog to end";
  EXPECT_EQ(fake.blocked_signals(), "SigBlk:\t0000000000000000");
}

TEST(Dialogs, WithoutTheProgramOrADisplayEveryDialogIsCancelledWithAWarning) {
  FakeDialogProgram fake;
  // An answer that would count as a picked path, so running the script by mistake would show in
  // the results.
  fake.prepare("/should/not/run\n", 0);
  struct Case {
    const char* name;
    DialogSetup setup;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"no display", {.program = fake.program(), .display = false}, "there is no display"},
      {"no program", {.program = std::nullopt, .display = true}, "zenity is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the warnings of one case do not count in the next.
    support::log::ScopedCapture log;
    DialogSetup setup = c.setup;
    std::optional<std::string> saved_path;
    if (!setup.program) {
      // Nothing to find in PATH.
      const char* path = std::getenv("PATH");
      saved_path = path ? std::optional<std::string>(path) : std::nullopt;
      ::setenv("PATH", "/nonexistent", 1);
    }
    auto dialogs = make_dialogs(setup);
    // PATH is back before any dialog is opened, so the case depends on `make_dialogs` itself
    // looking for the program.
    if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
    EXPECT_EQ(run_async(dialogs->open({})).value(), std::optional<std::vector<std::string>>());
    EXPECT_EQ(run_async(dialogs->save({})).value(), std::optional<std::string>());
    const auto warnings = log.find("No file dialog can be shown; answered as cancelled", "desktop_lib::adapters::dialogs");
    // One warning for the open and one for the save. The assertion stops here on another count,
    // since the next line indexes the list.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, support::log::Level::warn);
    // The script records its arguments as soon as it starts, so an empty list shows that it never
    // ran.
    EXPECT_TRUE(fake.arguments().empty());
  }
}

}  // namespace
}  // namespace korvel::platform
