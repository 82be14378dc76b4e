/*
 * Runs a Lifecycle's exit sequence on two threads, with fakes that write each step into a shared
 * Journal. A request waits until the start-up is marked finished, then stops the plugins, lets
 * held keys up and makes the last usage call. If the plugins do not stop, the request answers
 * false, the later steps are left out and a new request can try again. Some tests put a
 * shell::Shell in front, whose loop ends only after the lifecycle has let the exit through.
 */
#include "desktop/lifecycle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "desktop/app.hpp"
#include "support/log/capture.hpp"
#include "test_support/quiet_ports.hpp"

namespace korvel::desktop {
namespace {

using boost::asio::awaitable;

// Written from the context's threads and read from the test's, hence the lock. lines() returns a
// copy, so a comparison works on a snapshot that later steps cannot change.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Plugins final : public domain::PluginService {
 public:
  explicit Plugins(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string id) override {
    co_return std::unexpected(domain::DomainError::plugin_not_found(id));
  }
  awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string id) override {
    co_return std::unexpected(domain::DomainError::plugin_not_found(id));
  }
  awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string id) override {
    co_return std::unexpected(domain::DomainError::plugin_not_found(id));
  }
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view id) override {
    return std::unexpected(domain::DomainError::plugin_not_found(std::string(id)));
  }
  awaitable<domain::Result<void>> stop_process(std::string) override { co_return domain::Result<void>{}; }
  awaitable<domain::Result<domain::DevelopmentLinkView>> unlink_development_link(std::string id) override {
    co_return std::unexpected(domain::DomainError::development_link_not_found(id));
  }
  // Journals before it looks at the flag, so a failed attempt also leaves a "stop plugins" line.
  // After one failure and one success the journal therefore holds two of them.
  awaitable<domain::Result<void>> stop_all_plugins() override {
    journal_->add("stop plugins");
    if (fail.load()) co_return std::unexpected(domain::DomainError::infrastructure(std::string("clock did not end")));
    co_return domain::Result<void>{};
  }
  // Atomic because the test thread flips it while the context's threads may read it.
  std::atomic<bool> fail{false};

 private:
  std::shared_ptr<Journal> journal_;
};

// Takes the pointer by value: the coroutine's own copy keeps the journal alive even if the lambda
// that started it is gone by the time it runs.
awaitable<void> note_usage(std::shared_ptr<Journal> journal) {
  journal->add("usage");
  co_return;
}

// Presses go through; every release fails and is journalled.
class StuckKeyboard final : public domain::KeyboardPort {
 public:
  explicit StuckKeyboard(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  bool supports(std::uint8_t) override { return true; }
  bool has_permission() override { return true; }
  void request_permission() override {}
  awaitable<domain::Result<void>> press(std::uint8_t) override { co_return domain::Result<void>{}; }
  // The attempt is journalled before the error is returned, so a test can see that the release was
  // tried although it failed.
  awaitable<domain::Result<void>> release(std::uint8_t code) override {
    journal_->add("release " + std::to_string(code));
    co_return std::unexpected(domain::DomainError::infrastructure(std::string("no keyboard")));
  }

 private:
  std::shared_ptr<Journal> journal_;
};

// Builds a lifecycle from the fakes and runs its work on two threads. Declaration order matters:
// journal comes first because the initialisers of plugins and hotkeys use it.
class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() {
    // The threads start in the constructor's body, when context_ and work_ exist. Without the work
    // guard, run() would return at once on a context that has nothing to do yet.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    lifecycle = Lifecycle::create(Lifecycle::Parts{
        .executor = context_.get_executor(),
        .plugin_service = plugins,
        .hotkey_service = hotkeys,
        .usage_last_chance = [journal = journal] { return note_usage(journal); },
        .server_port = port,
    });
  }
  // The threads have to be joined here, because destroying a joinable std::thread terminates the
  // process. stop() makes run() return even if a coroutine is still waiting, for example for a
  // start-up that was never marked finished.
  ~LifecycleTest() override {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }

  // Gives the tests access to the private context, for lifecycles and coroutines they start
  // themselves.
  boost::asio::any_io_executor context_executor() { return context_.get_executor(); }

  // Starts the request on the context's threads and returns at once, so a test can have several
  // under way. The future gives true when the exit may go on and false when it was cancelled.
  std::future<bool> request() {
    return boost::asio::co_spawn(context_, lifecycle->request_exit(), boost::asio::use_future);
  }

  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<Plugins> plugins = std::make_shared<Plugins>(journal);
  std::shared_ptr<PortCell> port = std::make_shared<PortCell>();
  std::shared_ptr<application::services::HotkeyService> hotkeys =
      std::make_shared<application::services::HotkeyService>(std::make_shared<StuckKeyboard>(journal));
  std::shared_ptr<Lifecycle> lifecycle;

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::vector<std::thread> threads_;
};

TEST_F(LifecycleTest, TheShutdownWaitsForTheStartUpThenRunsOnceForEveryCaller) {
  lifecycle->set_server_port(8723);
  std::future<bool> first = request();
  std::future<bool> second = request();
  // The timeout together with the empty journal shows that not even the plugins are stopped before
  // the start-up has finished.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(journal->lines().empty());
  EXPECT_TRUE(lifecycle->exit_requested());

  lifecycle->mark_startup_finished();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Two callers and one pair of lines: the second request shared the first one's shutdown.
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"stop plugins", "usage"}));
  EXPECT_FALSE(port->get());
  // Later requests get the outcome at once, without a second shutdown.
  EXPECT_TRUE(request().get());
  EXPECT_EQ(journal->lines().size(), 2u);
}

TEST_F(LifecycleTest, PluginsThatDoNotStopCancelTheExitAndLeaveTheRestRunningUntilAnAttemptSucceeds) {
  support::log::ScopedCapture capture;
  lifecycle->set_server_port(8723);
  lifecycle->mark_startup_finished();
  plugins->fail = true;
  EXPECT_FALSE(request().get());
  EXPECT_EQ(journal->lines(), std::vector<std::string>{"stop plugins"});
  // A cancelled exit keeps the server port published; the successful attempt further down clears
  // it.
  EXPECT_EQ(port->get(), std::optional<std::uint16_t>(8723));
  const auto logged = capture.find("Failed to stop all Plugin processes", "desktop_lib::lifecycle");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("error"), "Infrastructure error: clock did not end");

  // As if the exit had not been asked for.
  EXPECT_FALSE(lifecycle->exit_requested());
  EXPECT_FALSE(lifecycle->has_stopped());

  plugins->fail = false;
  EXPECT_TRUE(request().get());
  // The first line is left from the failed attempt; the second attempt starts over with the
  // plugins and then reaches the usage step.
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"stop plugins", "stop plugins", "usage"}));
  EXPECT_FALSE(port->get());
  EXPECT_TRUE(lifecycle->has_stopped());
}

// The shell's loop ends only once the lifecycle has stopped everything in order, also after an
// exit that was cancelled; and the cancelled request (a restart) leaves nothing behind.
TEST_F(LifecycleTest, AfterACancelledRestartAnExitEndsTheLoopOnlyOnceEverythingStoppedAndDoesNotRestart) {
  support::log::ScopedCapture capture;
  lifecycle->mark_startup_finished();
  // A promise can be set only once, which is enough because just the first of the two requests is
  // cancelled.
  std::promise<void> cancelled;
  lifecycle->watch_exits(Lifecycle::ExitWatch{.requested = [] {}, .cancelled = [&cancelled] { cancelled.set_value(); }});
  shell::Shell shell;
  shell.set_run_event_handler(exits_through_lifecycle(shell, [this] { return lifecycle; }, context_executor()));
  plugins->fail = true;
  // A future from std::async waits in its destructor. Declared after the shell, it is destroyed
  // first, so the loop has returned before the shell goes.
  std::future<int> ended = std::async(std::launch::async, [&shell] { return shell.loop().run(); });

  shell.request_exit(0, true);
  // The plugins may be let through only after this wait; cleared earlier, the flag could let the
  // restart itself succeed.
  cancelled.get_future().get();
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // A signal's request, say.
  plugins->fail = false;
  shell.request_exit();
  EXPECT_EQ(ended.get(), 0);
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"stop plugins", "stop plugins", "usage"}));
  // The restart asked for first was cancelled, and its wish must not carry over to the plain exit
  // that succeeded.
  EXPECT_FALSE(shell.restart_requested());
}

// An exit asked for while a restart's shutdown runs (a signal's, say) makes the end an exit,
// whichever of the two the shell hears of first; an exit that was cancelled stands against no
// later restart.
TEST_F(LifecycleTest, AnExitAskedForDuringARestartsShutdownEndsTheProgramInsteadOfRestartingIt) {
  for (const bool restart_first : {true, false}) {
    SCOPED_TRACE(restart_first ? "the restart first" : "the exit first");
    // Each round needs a fresh lifecycle, since one that has stopped answers at once. It starts
    // with its start-up unfinished, which holds the shutdown back until both requests are in.
    lifecycle = Lifecycle::create(Lifecycle::Parts{.executor = context_executor(),
                                                   .plugin_service = plugins,
                                                   .hotkey_service = nullptr,
                                                   .usage_last_chance = {},
                                                   .server_port = port});
    shell::Shell shell;
    shell.set_run_event_handler(exits_through_lifecycle(shell, [this] { return lifecycle; }, context_executor()));
    std::future<int> ended = std::async(std::launch::async, [&shell] { return shell.loop().run(); });
    shell.request_exit(0, !restart_first);
    shell.request_exit(0, restart_first);
    // Both are in the lifecycle's hands before the shutdown, held back by the start-up, goes on.
    std::promise<void> heard;
    // Queued behind the two requests, so once it runs the loop has already handled them.
    shell.loop().post([&heard] { heard.set_value(); });
    heard.get_future().get();
    lifecycle->mark_startup_finished();
    EXPECT_EQ(ended.get(), 0);
    EXPECT_FALSE(shell.restart_requested());
    // The other request's task still tells the shell of its end: the shell outlives it.
    while (lifecycle.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  support::log::ScopedCapture capture;
  lifecycle = Lifecycle::create(Lifecycle::Parts{.executor = context_executor(),
                                                 .plugin_service = plugins,
                                                 .hotkey_service = nullptr,
                                                 .usage_last_chance = {},
                                                 .server_port = port});
  lifecycle->mark_startup_finished();
  shell::Shell shell;
  shell.set_run_event_handler(exits_through_lifecycle(shell, [this] { return lifecycle; }, context_executor()));
  std::future<int> ended = std::async(std::launch::async, [&shell] { return shell.loop().run(); });
  plugins->fail = true;
  shell.request_exit();
  // Told once the shell has let go of the exit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Clearing the flag before the cancellation could let the plain exit succeed, and the restart
  // would then come too late. The 30 second limit keeps a message that never comes from hanging
  // the test here.
  while (!capture.contains("Application exit was cancelled because Plugin processes did not stop") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  plugins->fail = false;
  shell.request_exit(0, true);
  EXPECT_EQ(ended.get(), 0);
  EXPECT_TRUE(shell.restart_requested());
}

TEST_F(LifecycleTest, TheExitWatchHearsOfEveryRequestAndOfEveryCancelledExit) {
  lifecycle->watch_exits(Lifecycle::ExitWatch{
      .requested = [journal = journal] { journal->add("watch: requested"); },
      .cancelled = [journal = journal] { journal->add("watch: cancelled"); },
  });
  lifecycle->mark_startup_finished();
  plugins->fail = true;
  EXPECT_FALSE(request().get());
  // The watch hears of the request before the plugins are stopped, and of the cancellation after
  // they failed.
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"watch: requested", "stop plugins", "watch: cancelled"}));

  plugins->fail = false;
  EXPECT_TRUE(request().get());
  // A request after the end is heard too, and cancels nothing.
  EXPECT_TRUE(request().get());
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"watch: requested", "stop plugins", "watch: cancelled",
                                                        "watch: requested", "stop plugins", "usage",
                                                        "watch: requested"}));
}

TEST_F(LifecycleTest, BlockingWorkIsAbandonedAtTheRequestBeforeAnythingWaitsAndResumedWhenTheExitIsCancelled) {
  // Replaces the fixture's lifecycle with one that has the abandon and resume callbacks. It has no
  // hotkey service, so no release lines can mix with the journal.
  lifecycle = Lifecycle::create(Lifecycle::Parts{
      .executor = context_executor(),
      .plugin_service = plugins,
      .hotkey_service = nullptr,
      .usage_last_chance = [journal = journal] { return note_usage(journal); },
      .server_port = port,
      .abandon_blocking_work = [journal = journal] { journal->add("abandon"); },
      .resume_blocking_work = [journal = journal] { journal->add("resume"); },
  });
  plugins->fail = true;
  // The start-up has not finished, so the shutdown cannot go on: the abandon came first anyway.
  std::future<bool> cancelled = request();
  EXPECT_EQ(cancelled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(journal->lines(), std::vector<std::string>{"abandon"});
  lifecycle->mark_startup_finished();
  EXPECT_FALSE(cancelled.get());
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"abandon", "stop plugins", "resume"}));

  plugins->fail = false;
  EXPECT_TRUE(request().get());
  // The second attempt abandons the blocking work again, and as it succeeds no "resume" follows.
  EXPECT_EQ(journal->lines(),
            (std::vector<std::string>{"abandon", "stop plugins", "resume", "abandon", "stop plugins", "usage"}));
}

TEST_F(LifecycleTest, KeysThatDoNotComeUpAreLoggedAndTheShutdownGoesOn) {
  support::log::ScopedCapture capture;
  const domain::KeyCombination combination{{}, *domain::key_from_name("KeyA")};
  // The press has to succeed first: only a key that is held gets a release attempt at exit.
  ASSERT_TRUE(boost::asio::co_spawn(context_executor(), hotkeys->press_key(combination), boost::asio::use_future).get());
  lifecycle->mark_startup_finished();
  // Unlike plugins that do not stop, a key that stays down does not cancel the exit.
  EXPECT_TRUE(request().get());
  const auto lines = journal->lines();
  // Checked with ASSERT because the lines are indexed next. One held key gives one release line
  // between the plugin and usage steps; its number is left open.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "stop plugins");
  EXPECT_TRUE(lines[1].starts_with("release ")) << lines[1];
  EXPECT_EQ(lines[2], "usage");
  const auto logged = capture.find("Failed to let the held keys up on exit", "desktop_lib::lifecycle");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("error"), "Infrastructure error: no keyboard");
}

}  // namespace
}  // namespace korvel::desktop
