// The plugin runtime with real `node` processes from the plugin fixtures, a recording grant store
// and status store: starts and their failures, supervision of exits and handshake deadlines,
// stops, superseding starts, connection callbacks, and what reaches a plugin's log.

#include "packages/plugin/runtime.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "packages/plugin/log.hpp"
#include "packages/fixtures.hpp"
#include "test_support/plugin_runtime_fakes.hpp"
#include "server/support/runtime.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::packages::plugin {
namespace {

using domain::PluginStatus;
using domain::PluginStatusRecord;
using namespace std::chrono_literals;
using test::RecordingGrants;
using test::RecordingStatus;

// A catalog a test fills by hand through `entries`. Tests that call `spawn_plugin` pass the entry
// themselves, so what `plugins()` returns matters to a start only in the `start_all_plugins` test.
class NoCatalog final : public domain::PluginCatalog {
 public:
  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override { return entries; }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::PluginDevelopmentLinkRecord) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }
  std::vector<domain::CatalogPlugin> entries;
};

using testing::eventually;

// A file that does not exist yet gives an empty list, not an error, because `getline` fails at
// once on a stream that did not open. Polling a log before its plugin has written anything relies
// on that. A last line without its line feed is returned too.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text after "<date> <time> " of a log entry.
std::string without_timestamp(const std::string& entry) { return entry.size() > 20 ? entry.substr(20) : entry; }

// One runtime with its folders, fakes and executor. The order of the members matters: they are
// destroyed in reverse, so `runtime` goes first, while the executor, the fakes and the temporary
// folder it works with still exist.
struct Bed {
  explicit Bed(PluginRuntime::Options options = fast()) {
    folders = {dir / "builtin", dir / "installed", dir / "mounts"};
    // The port 8723 given here is the one that shows up in the `ws_url` a start logs.
    runtime = PluginRuntime::create(rt.executor(), catalog, folders, [] { return std::uint16_t{8723}; }, grants,
                                    status, std::move(options));
  }
  ~Bed() {
    // Stops whatever a test left running, also after a failed ASSERT, while `rt` can still run
    // coroutines. The result is dropped, since a test may already have stopped everything itself.
    if (runtime) (void)rt.run(runtime->stop_all_plugins(), 30s);
  }

  static PluginRuntime::Options fast() {
    PluginRuntime::Options options;
    options.node = [] { return std::expected<std::filesystem::path, std::string>(KORVEL_NODE); };
    // The fixtures do not complete a handshake by themselves, so a short limit would kill a
    // process in the middle of a test that wants it alive. Tests about the deadline set their own
    // limit.
    options.handshake_limit = 60s;
    return options;
  }

  // The fixture script copied into a plugin folder of `root`, as the catalog would list it.
  domain::CatalogPlugin plugin(const std::string& id, const std::string& script,
                               domain::PackageOrigin origin = domain::PackageOrigin::Installed) {
    // Only a built-in origin selects the built-in folder. Linked falls to the installed folder as
    // well, so a linked entry made here has an installed copy but no mount; a test creates the
    // mount itself.
    const std::filesystem::path root = origin == domain::PackageOrigin::BuiltIn ? folders.builtin_plugins
                                                                                : folders.installed_plugins;
    std::filesystem::create_directories(root / id);
    // Restart tests call this again for the same id, and without `overwrite_existing` the second
    // copy would throw because the file is already there.
    std::filesystem::copy_file(std::filesystem::path(KORVEL_PLUGIN_FIXTURES) / script, root / id / script,
                               std::filesystem::copy_options::overwrite_existing);
    domain::CatalogPlugin entry;
    entry.name = id;
    entry.folder = id;
    entry.main = script;
    entry.origin = origin;
    return entry;
  }
  // Looks in the installed folder whatever the origin. That is right for built-in plugins too, but
  // a plugin running from its development mount logs inside the mount, not here.
  std::filesystem::path log_of(const std::string& id) const {
    return folders.installed_plugins / id / "logs" / (id + ".log");
  }
  // Blocks until the start has finished, which says nothing about how far the process itself has
  // come. Anything the process does afterwards has to be awaited with `eventually`.
  domain::Result<void> spawn(domain::CatalogPlugin entry) { return rt.run(runtime->spawn_plugin(std::move(entry))); }
  std::optional<std::uint64_t> generation(const std::string& id) { return rt.run(runtime->current_generation(id)); }
  // Reads the whole file again at each call, so it can be polled and also copes with a log that is
  // replaced while the plugin runs.
  bool log_has(const std::string& id, std::string_view text) {
    for (const std::string& line : read_lines(log_of(id)))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared first and so removed last, after the runtime that starts processes from it and writes
  // logs into it is gone.
  test::TempDir dir;
  server::testkit::Runtime rt;
  std::shared_ptr<NoCatalog> catalog = std::make_shared<NoCatalog>();
  std::shared_ptr<RecordingGrants> grants = std::make_shared<RecordingGrants>();
  std::shared_ptr<RecordingStatus> status = std::make_shared<RecordingStatus>();
  PluginRuntime::Folders folders;
  std::shared_ptr<PluginRuntime> runtime;
};

class PluginRuntimeTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test's body, so a missing node gives one clear
  // message instead of a series of timeouts.
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(KORVEL_NODE)) << "node is needed: '" << KORVEL_NODE << "'"; }
};

TEST_F(PluginRuntimeTest, APluginWithoutEntryPointIsAvailableAndNothingElseHappens) {
  Bed bed;
  domain::CatalogPlugin entry = bed.plugin("quiet", "silent.js");
  // The script is in the folder, but without `main` there is nothing to run: no grant is issued,
  // no log folder is made and no generation is recorded.
  entry.main.reset();
  ASSERT_TRUE(bed.spawn(entry));
  EXPECT_EQ(bed.status->history(), std::vector<std::string>{"quiet available"});
  EXPECT_TRUE(bed.grants->calls().empty());
  EXPECT_FALSE(std::filesystem::exists(bed.folders.installed_plugins / "quiet" / "logs"));
  EXPECT_FALSE(bed.generation("quiet"));
}

// The checks after the wait do not poll. They count on the revoke coming after the error is
// reported, the process's record is removed and its last output is in the log, so moving the
// revoke forward in the supervision would make them race.
TEST_F(PluginRuntimeTest, AProcessThatExitsWithOneIsAnErrorItsRecordGoesAndItsGrantIsRevoked) {
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "exits.js")));
  ASSERT_TRUE(eventually([&] { return bed.grants->called("revoke fixture 1"); })) << fmt::format("{}", bed.grants->calls());
  EXPECT_EQ(bed.status->history(),
            (std::vector<std::string>{"fixture starting",
                                      "fixture error PROCESS_EXITED Plugin process exited unexpectedly (status: Some(1))"}));
  EXPECT_FALSE(bed.generation("fixture"));
  const std::vector<std::string> log = read_lines(bed.log_of("fixture"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(without_timestamp(log[0]), "ERROR cannot start");
}

// The children of this process that are zombies, waiting for a reap that never comes.
std::vector<std::string> zombie_children() {
  std::vector<std::string> zombies;
  // Linux lists children per thread, under the task that created them, so every thread's list has
  // to be read: a process may have been started from any of the executor's threads.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (std::string pid; children >> pid;) {
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string text;
      std::getline(stat, text);
      // The state follows the command name, which stands in parentheses, as in `4242 (node) Z
      // 4200`. Searching for the closing parenthesis with the state avoids splitting at spaces,
      // which the name itself may contain.
      if (text.find(") Z ") != std::string::npos) zombies.push_back(text);
    }
  }
  return zombies;
}

// The iterator's own descriptor is counted as well. It is there in every call, so two counts can
// still be compared.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(PluginRuntimeTest, AProcessThatExitsWithThreeIsAnErrorAtOnceAndItsRestartsLeakNothing) {
  Bed bed;
  const std::string error = "fixture error PROCESS_EXITED Plugin process exited unexpectedly (status: Some(3))";
  // Empty until the first start is over; that count is the baseline the last one is held against.
  std::optional<std::size_t> descriptors;
  for (int start = 1; start <= 20; ++start) {
    SCOPED_TRACE(start);
    const auto started = std::chrono::steady_clock::now();
    // A successful start has already added its own "starting" to the history. An error in the last
    // place therefore belongs to this start and cannot be the one left by the round before.
    ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "exits_three.js")));
    // The exit is seen at its reap; node's own start-up is most of this.
    ASSERT_TRUE(eventually([&] { return bed.status->history().back() == error; }, 10s)) << bed.status->history().back();
    // Five seconds is far below the 60 second handshake limit, so the error must come from
    // noticing the exit and not from the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Each restart takes the next generation, so round 7 has to end with "revoke fixture 7".
    ASSERT_TRUE(eventually([&] { return bed.grants->called(fmt::format("revoke fixture {}", start)); }));
    EXPECT_FALSE(bed.generation("fixture"));
    // The first start opens what stays open (the log's folder, the runtime's own); later ones add nothing.
    if (!descriptors) descriptors = open_descriptors();
  }
  // A process that was killed or exited but not waited for would still be listed here as a zombie.
  EXPECT_EQ(zombie_children(), std::vector<std::string>{});
  // Polled, because descriptors of the last process may be closed a little after its grant is
  // revoked. Fewer than the baseline is fine; one leaked per start would leave 19 too many.
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= *descriptors; })) << open_descriptors() << " > " << *descriptors;
}

TEST_F(PluginRuntimeTest, AProcessThatNeverConnectsIsKilledAtTheHandshakeDeadlineAndStaysInError) {
  PluginRuntime::Options options = Bed::fast();
  options.handshake_limit = 300ms;
  Bed bed(options);
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js")));
  ASSERT_TRUE(eventually([&] { return bed.grants->called("revoke fixture 1"); }));
  // The kill at the deadline also ends the process, yet no PROCESS_EXITED follows: the timeout
  // stays as the one reason. The limit is spelled out in its own unit, here "300 milliseconds",
  // while a limit of 1s reads "1 second".
  EXPECT_EQ(bed.status->history(),
            (std::vector<std::string>{
                "fixture starting",
                "fixture error HANDSHAKE_TIMEOUT Plugin did not complete its authenticated handshake within 300 milliseconds"}));
  EXPECT_FALSE(bed.generation("fixture"));
}

// Each case fails at a different step of a start, and the expected grant calls show how far it
// got: the first four fail before a grant is issued, the missing node after it, so that grant has
// to be taken back.
TEST_F(PluginRuntimeTest, FailedStartsReportSpawnFailedWithTheirReason) {
  struct Case {
    const char* name;
    // Takes the bed because the entry's files must be laid out in that bed's folders, which exist
    // only once the case runs.
    std::function<domain::CatalogPlugin(Bed&)> entry;
    std::optional<std::filesystem::path> node;
    // The full text as the status shows it: the step that failed, then ": " and the reason. The
    // error returned to the caller carries only the reason.
    std::string message;
    std::vector<std::string> grant_calls;
  };
  const std::string escape = "Could not prepare the Plugin process: Plugin entrypoint escapes the plugin folder";
  const std::vector<Case> cases = {
      {"a parent-relative entry point",
       [](Bed& b) {
         auto e = b.plugin("fixture", "silent.js");
         // Nothing exists at this path. The expected text is still the escape, not a missing file.
         e.main = "../other/silent.js";
         return e;
       },
       {}, escape, {}},
      {"an absolute entry point",
       [](Bed& b) {
         auto e = b.plugin("fixture", "silent.js");
         // The same script, named by its full path outside the plugin folder: an existing file is
         // no excuse for an absolute path.
         e.main = std::string(KORVEL_PLUGIN_FIXTURES) + "/silent.js";
         return e;
       },
       {}, escape, {}},
      {"an entry point linked out of the folder",
       [](Bed& b) {
         auto e = b.plugin("fixture", "silent.js");
         // The name `outside.js` lies in the folder and looks harmless as text; only resolving the
         // link shows that it leads out.
         std::filesystem::create_symlink(std::filesystem::path(KORVEL_PLUGIN_FIXTURES) / "silent.js",
                                         b.folders.installed_plugins / "fixture" / "outside.js");
         e.main = "outside.js";
         return e;
       },
       {}, escape, {}},
      {"a log that cannot be created",
       [](Bed& b) {
         auto e = b.plugin("fixture", "silent.js");
         // A plain file stands where the log's folder should be, so the log cannot be created
         // below it and the system answers "Not a directory".
         testing::write_file(b.folders.installed_plugins / "fixture" / "logs", "a file");
         return e;
       },
       {}, "Could not create the Plugin log: Not a directory", {}},
      {"a missing node",
       [](Bed& b) { return b.plugin("fixture", "silent.js"); },
       "/nonexistent/node", "Could not start the Plugin process: No such file or directory",
       {"issue fixture 1", "revoke fixture 1"}},
  };
  for (const Case& c : cases) {
    PluginRuntime::Options options = Bed::fast();
    if (c.node) options.node = [node = *c.node] { return std::expected<std::filesystem::path, std::string>(node); };
    Bed bed(options);
    domain::Result<void> started = bed.spawn(c.entry(bed));
    ASSERT_FALSE(started) << c.name;
    // Cuts at the first ": ". For the missing node, "Could not start the Plugin process: No such
    // file or directory" leaves "No such file or directory".
    const std::string reason = c.message.substr(c.message.find(": ") + 2);
    EXPECT_EQ(started.error().to_string(), "Infrastructure error: " + reason) << c.name;
    EXPECT_EQ(bed.status->history(), (std::vector<std::string>{"fixture starting", "fixture error SPAWN_FAILED " + c.message}))
        << c.name;
    EXPECT_EQ(bed.grants->calls(), c.grant_calls) << c.name;
    EXPECT_FALSE(bed.generation("fixture")) << c.name;
    // The failed start no longer speaks for the plugin: a stop reports it stopped.
    ASSERT_TRUE(bed.rt.run(bed.runtime->stop_plugin("fixture"))) << c.name;
    EXPECT_EQ(bed.status->status("fixture").status, PluginStatus::Stopped) << c.name;
  }
}

TEST_F(PluginRuntimeTest, AStartThatThrowsMidwayLeavesThePluginNotStartingAndStartableAgain) {
  // Shared, because the options hold the lookup in a copyable function and an atomic cannot be
  // copied. All copies must see the same flag.
  auto broken = std::make_shared<std::atomic<bool>>(true);
  PluginRuntime::Options options = Bed::fast();
  options.node = [broken]() -> std::expected<std::filesystem::path, std::string> {
    // `exchange` returns the old value, so the first lookup throws and clears the flag, and later
    // lookups succeed.
    if (broken->exchange(false)) throw std::runtime_error("the node lookup broke");
    return KORVEL_NODE;
  };
  Bed bed(options);
  // The exception reaches the caller unchanged instead of being turned into a failed result.
  EXPECT_THROW(bed.spawn(bed.plugin("fixture", "silent.js")), std::runtime_error);
  // The caller may see the exception before the interrupted start has cleaned up its status, hence
  // the wait.
  ASSERT_TRUE(eventually([&] { return bed.status->status("fixture").status != PluginStatus::Starting; }));
  EXPECT_EQ(bed.status->history(),
            (std::vector<std::string>{"fixture starting",
                                      "fixture error SPAWN_FAILED Could not start the Plugin process: its start was interrupted"}));

  // The next start owns the plugin's status as any start does: its connection reports it running.
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js")));
  // The interrupted start used up no generation, so this one is still the first.
  ASSERT_EQ(bed.generation("fixture"), 1u);
  ASSERT_TRUE(bed.rt.run(bed.runtime->on_connected("fixture", 1)));
  EXPECT_EQ(bed.status->status("fixture").status, PluginStatus::Running);
}

TEST_F(PluginRuntimeTest, TheStartLogsTheTokensLengthNeverTheToken) {
  // Begins before the bed is made and ends after it is gone, so events of the runtime's creation
  // and of its start fall within the capture.
  support::log::ScopedCapture capture;
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js")));
  const auto events = capture.find("Spawning Plugin process", "packages::plugin::runtime");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("token_len"), "64");
  EXPECT_EQ(events[0].field("ws_url"), "ws://127.0.0.1:8723/ws/plugin");
  EXPECT_EQ(events[0].field("generation"), "1");
  // Looks through the fields of all captured events, not just the spawn event, since any of them
  // could carry the token's 64 characters.
  for (const auto& event : capture.events())
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(std::string(64, 'f')), std::string::npos);
}

TEST_F(PluginRuntimeTest, StoppingARunningProcessEndsItAsStopped) {
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js")));
  // The fixture's own output proves that the script is running and that its pipe reaches the log,
  // so the stop below meets a live process and not one still starting up.
  ASSERT_TRUE(eventually([&] { return bed.log_has("fixture", "waiting"); }));
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_plugin("fixture"), 15s));
  EXPECT_FALSE(bed.generation("fixture"));
  // Three calls are the issue, the stop's revoke and the revoke by the process's supervision.
  // Waiting for the third means both sides have finished before the history is read.
  ASSERT_TRUE(eventually([&] { return bed.grants->calls().size() >= 3; }));
  const std::vector<std::string> history = bed.status->history();
  EXPECT_EQ(history.front(), "fixture starting");
  // The stop and the supervision may both report, so the number of "stopped" entries is left open.
  // What must not appear is an error for an exit that was asked for.
  for (std::size_t i = 1; i < history.size(); ++i) EXPECT_EQ(history[i], "fixture stopped");
  // Stopping a plugin without a process revokes its grant and reports it stopped.
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_plugin("other")));
  EXPECT_TRUE(bed.grants->called("revoke other"));
  EXPECT_EQ(bed.status->status("other").status, PluginStatus::Stopped);
}

TEST_F(PluginRuntimeTest, ANewerStartSupersedesTheOlderWhoseEndLeavesTheNewerAlone) {
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js")));
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js")));
  EXPECT_EQ(bed.generation("fixture"), 2u);
  // The first process was killed; its supervision revokes only its own generation.
  ASSERT_TRUE(eventually([&] { return bed.grants->called("revoke fixture 1"); }));
  // The first process was killed by the second start, but that end is reported neither as stopped
  // nor as an error, since the status already belongs to generation 2.
  EXPECT_EQ(bed.status->history(), (std::vector<std::string>{"fixture starting", "fixture starting"}));
  EXPECT_EQ(bed.generation("fixture"), 2u);
  EXPECT_FALSE(bed.grants->called("revoke fixture 2"));

  // A callback of the old generation is turned away and changes nothing.
  domain::Result<void> stale = bed.rt.run(bed.runtime->on_connected("fixture", 1));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(), "Infrastructure error: Plugin process generation not found: fixture (1)");
  ASSERT_TRUE(bed.rt.run(bed.runtime->on_connected("fixture", 2)));
  EXPECT_EQ(bed.status->status("fixture").status, PluginStatus::Running);
  ASSERT_TRUE(bed.rt.run(bed.runtime->on_disconnected("fixture", 2)));
  EXPECT_EQ(bed.status->status("fixture").status, PluginStatus::Disconnected);
}

// A `node` that holds the starts after the first one until it is opened: a start held there has
// reported "starting" and has not yet recorded its process.
struct HeldNode {
  // `holding` is set by the test to make later lookups wait; `held` is set by the lookup to tell
  // the test that a start has arrived there.
  std::atomic<bool> holding{false};
  std::atomic<bool> held{false};
  std::promise<void> opening;
  // A shared future can be waited on by more than one lookup, and once opened it lets later ones
  // through at once. It is initialised from `opening`, so it has to stay declared after it.
  std::shared_future<void> opened = opening.get_future().share();
  std::once_flag once;
  // Called by the test and again by its guard at the end of the scope. Without `call_once` the
  // second `set_value` would throw.
  void open() { std::call_once(once, [this] { opening.set_value(); }); }
};

TEST_F(PluginRuntimeTest, AnOlderProcessEndingWhileANewStartIsUnderWayLeavesTheStatusToTheNewStart) {
  struct Case {
    const char* name;
    std::chrono::milliseconds handshake_limit;
    std::function<void(Bed&)> end_the_older;
    // How often the older generation's grant is revoked once its end is all done.
    std::size_t older_revokes;
    // What the new start reports once it goes on.
    std::vector<std::string> after;
  };
  // The history while the new start is held, whatever happens to the older process: its two starts
  // and nothing more. Running, Stopped or an error of the older one would overwrite the "starting"
  // of the newer.
  const std::vector<std::string> starts = {"fixture starting", "fixture starting"};
  // An older process ended by a call is revoked twice, by that call and by its supervision. At the
  // deadline only the supervision revokes. A connection or disconnection revokes nothing. The
  // deadline's limit of 1s holds for the new process too, so that case ends with the new start's
  // own timeout.
  const std::vector<Case> cases = {
      {"stopped on its own", 60s,
       [](Bed& b) { EXPECT_TRUE(b.rt.run(b.runtime->stop_plugin("fixture"), 15s)); }, 2, starts},
      {"stopped with every plugin", 60s,
       [](Bed& b) { EXPECT_TRUE(b.rt.run(b.runtime->stop_all_plugins(), 15s)); }, 2, starts},
      {"killed at its handshake deadline", 1s, [](Bed&) {}, 1,
       {"fixture starting", "fixture starting",
        "fixture error HANDSHAKE_TIMEOUT Plugin did not complete its authenticated handshake within 1 second"}},
      // Not ended: the new start supersedes it once it goes on.
      {"connected", 60s, [](Bed& b) { EXPECT_TRUE(b.rt.run(b.runtime->on_connected("fixture", 1))); }, 0, starts},
      {"connected, then disconnected", 60s,
       [](Bed& b) {
         EXPECT_TRUE(b.rt.run(b.runtime->on_connected("fixture", 1)));
         EXPECT_TRUE(b.rt.run(b.runtime->on_disconnected("fixture", 1)));
       },
       0, starts},
      {"refused at its connection", 60s,
       [](Bed& b) {
         EXPECT_TRUE(
             b.rt.run(b.runtime->stop_after_connection_failure("fixture", 1, "AUTHENTICATION_FAILED", "refused")));
       },
       2, starts},
  };
  for (const Case& c : cases) {
    auto node = std::make_shared<HeldNode>();
    PluginRuntime::Options options = Bed::fast();
    options.handshake_limit = c.handshake_limit;
    options.node = [node] {
      if (node->holding.load()) {
        node->held.store(true);
        node->opened.wait();
      }
      return std::expected<std::filesystem::path, std::string>(KORVEL_NODE);
    };
    Bed bed(options);
    // Opened before the bed goes, whatever fails.
    std::unique_ptr<HeldNode, void (*)(HeldNode*)> opener(node.get(), [](HeldNode* n) { n->open(); });
    ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js"))) << c.name;
    // Set only after the first start has returned, so that its lookup passes and generation 1
    // really has a process.
    node->holding.store(true);
    // Spawned with a future, because running it to its end here would block the test on a lookup
    // that the test itself has to open.
    auto restart = boost::asio::co_spawn(bed.rt.executor(), bed.runtime->spawn_plugin(bed.plugin("fixture", "silent.js")),
                                         boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return node->held.load(); })) << c.name;

    c.end_the_older(bed);
    const auto older_revokes = [&] {
      const std::vector<std::string> calls = bed.grants->calls();
      return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "revoke fixture 1"));
    };
    // Compared for equality, so a case that expects no revoke passes at once, while the others
    // wait for the older generation's end to be complete.
    ASSERT_TRUE(eventually([&] { return older_revokes() == c.older_revokes; }))
        << c.name << ": " << fmt::format("{}", bed.grants->calls());
    EXPECT_EQ(bed.status->history(), starts) << c.name;

    node->open();
    ASSERT_EQ(restart.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_TRUE(restart.get()) << c.name;
    EXPECT_TRUE(eventually([&] { return bed.status->history() == c.after; }))
        << c.name << ": " << fmt::format("{}", bed.status->history());
    // In the remaining case the new process runs into its own deadline, so no generation is left
    // to compare.
    if (c.after == starts) {
      EXPECT_EQ(bed.generation("fixture"), 2u) << c.name;
    }
  }
}

TEST_F(PluginRuntimeTest, AConnectionFailureOfTheCurrentStartStandsAndAStaleOneOnlyRevokes) {
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "silent.js")));
  // Generation 7 was never started. Its grant is revoked all the same, but the status, the record
  // and the process of generation 1 stay as they are.
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_after_connection_failure("fixture", 7, "AUTHENTICATION_FAILED", "stale")));
  EXPECT_EQ(bed.grants->calls(), (std::vector<std::string>{"issue fixture 1", "revoke fixture 7"}));
  EXPECT_EQ(bed.status->status("fixture").status, PluginStatus::Starting);
  EXPECT_EQ(bed.generation("fixture"), 1u);

  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_after_connection_failure("fixture", 1, "AUTHENTICATION_FAILED",
                                                                     "Plugin credentials were rejected")));
  // The record is gone as soon as the call returns; the process's end is awaited separately below.
  EXPECT_FALSE(bed.generation("fixture"));
  // The process's end (its supervision revokes generation 1 a second time) reports nothing.
  ASSERT_TRUE(eventually([&] {
    const auto calls = bed.grants->calls();
    return std::count(calls.begin(), calls.end(), "revoke fixture 1") == 2;
  }));
  // If the supervision reported the exit as it does for an unexpected one, that report would now
  // stand last and hide why the connection was refused.
  EXPECT_EQ(bed.status->history().back(), "fixture error AUTHENTICATION_FAILED Plugin credentials were rejected");
}

TEST_F(PluginRuntimeTest, OutputReachesTheLogAsLinesCarryingSplitCharactersAppendedInOrder) {
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("split", "split.js")));
  ASSERT_TRUE(bed.spawn(bed.plugin("lines", "many_lines.js")));
  // Both texts are the last ones their scripts print. As lines are appended in order, finding them
  // means everything before them is in the file too.
  ASSERT_TRUE(eventually([&] { return bed.log_has("split", "INFO done") && bed.log_has("lines", "INFO printed"); }));
  std::vector<std::string> split;
  for (const std::string& line : read_lines(bed.log_of("split"))) split.push_back(without_timestamp(line));
  // The two bytes C3 A9 are one character and must come out whole even if they arrive in separate
  // reads. EF BF BD is the replacement character, put in for bytes that are not valid UTF-8. The
  // literal is broken before "d" because a hex escape would otherwise take that letter as another
  // digit.
  EXPECT_EQ(split, (std::vector<std::string>{"INFO caf\xC3\xA9", "INFO b\xEF\xBF\xBD" "d", "INFO done"}));
  const std::vector<std::string> lines = read_lines(bed.log_of("lines"));
  // Below the file's bound of 2000 lines nothing is compacted away.
  ASSERT_EQ(lines.size(), 1501u);
  EXPECT_EQ(without_timestamp(lines.front()), "INFO line 1");
  EXPECT_EQ(without_timestamp(lines[1499]), "INFO line 1500");
  EXPECT_EQ(without_timestamp(lines.back()), "INFO printed");
}

TEST_F(PluginRuntimeTest, StoppingKillsTheWholeGroupSoAGrandchildHoldingThePipesGoesToo) {
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("fixture", "grandchild.js")));
  ASSERT_TRUE(eventually([&] { return bed.log_has("fixture", "INFO grandchild "); }));
  std::string entry = read_lines(bed.log_of("fixture")).front();
  // The entry ends with the process id, so the text after the last space is the number: "INFO
  // grandchild 4242" gives 4242.
  const pid_t grandchild = std::stoi(entry.substr(entry.rfind(' ') + 1));
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_plugin("fixture"), 15s));
  // Signal 0 delivers nothing and only tests whether the process exists. A killed grandchild can
  // stay as a zombie until whoever inherited it reaps it, which this test cannot influence, so a
  // zombie counts as ended.
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0 || [&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text;
    std::getline(stat, text);
    return text.find(") Z ") != std::string::npos;
  }(); }));
  EXPECT_EQ(bed.status->status("fixture").status, PluginStatus::Stopped);
}

TEST_F(PluginRuntimeTest, StopAllStopsEveryProcessAndRevokesEveryGrant) {
  Bed bed;
  ASSERT_TRUE(bed.spawn(bed.plugin("one", "silent.js")));
  ASSERT_TRUE(bed.spawn(bed.plugin("two", "silent.js")));
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_all_plugins(), 20s));
  EXPECT_FALSE(bed.generation("one"));
  EXPECT_FALSE(bed.generation("two"));
  EXPECT_EQ(bed.status->status("one").status, PluginStatus::Stopped);
  EXPECT_EQ(bed.status->status("two").status, PluginStatus::Stopped);
  // One call for all grants, besides what each process's own end revokes.
  EXPECT_TRUE(bed.grants->called("revoke all"));
}

TEST_F(PluginRuntimeTest, APluginStartsFromTheFolderTheCatalogFoundItIn) {
  Bed bed;
  // A built-in plugin runs from the built-in folder, which may not be writable: its log goes where an
  // installed plugin's would.
  ASSERT_TRUE(bed.spawn(bed.plugin("shipped", "silent.js", domain::PackageOrigin::BuiltIn)));
  ASSERT_TRUE(eventually([&] { return bed.log_has("shipped", "waiting"); })) << "the built-in plugin did not run";
  // Shows that nothing was written next to the shipped plugin, which would fail on a system where
  // that folder is read-only.
  EXPECT_FALSE(std::filesystem::exists(bed.folders.builtin_plugins / "shipped" / "logs"));

  // A linked plugin runs from its mount, even when an installed copy exists.
  bed.plugin("linked", "silent.js");
  // The real folder lies outside all three plugin folders and is reached only through the link in
  // the development folder, as a linked plugin's build output would be.
  std::filesystem::create_directories(bed.dir / "built" / "linked");
  std::filesystem::copy_file(std::filesystem::path(KORVEL_PLUGIN_FIXTURES) / "silent.js", bed.dir / "built" / "linked" / "silent.js");
  std::filesystem::create_directories(bed.folders.development_plugins);
  std::filesystem::create_directory_symlink(bed.dir / "built" / "linked", bed.folders.development_plugins / "linked");
  domain::CatalogPlugin linked = bed.plugin("linked", "silent.js");
  linked.origin = domain::PackageOrigin::Linked;
  ASSERT_TRUE(bed.spawn(linked));
  // Reached through the mount, the log lands in the link's target. It exists as soon as the start
  // returns, so no wait is needed.
  EXPECT_TRUE(std::filesystem::exists(bed.dir / "built" / "linked" / "logs" / "linked.log"));
  EXPECT_FALSE(std::filesystem::exists(bed.log_of("linked")));

  // A mount whose target is gone counts as absent.
  std::filesystem::remove_all(bed.dir / "built");
  // The start falls back to the installed copy, and its log now appears there.
  ASSERT_TRUE(bed.spawn(linked));
  EXPECT_TRUE(std::filesystem::exists(bed.log_of("linked")));
}

TEST_F(PluginRuntimeTest, StartAllStartsEveryPluginItCanAndLogsTheOnesThatFail) {
  support::log::ScopedCapture capture;
  Bed bed;
  domain::CatalogPlugin broken = bed.plugin("broken", "silent.js");
  broken.main = "../escape.js";
  // The broken entry stands between two good ones, so the third plugin starts only if the loop
  // goes on after a failure.
  bed.catalog->entries = {bed.plugin("first", "silent.js"), broken, bed.plugin("third", "silent.js")};
  std::filesystem::remove_all(bed.folders.installed_plugins / "broken");
  // Succeeds although one plugin fails; that failure is visible only in the log and in the
  // plugin's own status.
  ASSERT_TRUE(bed.rt.run(bed.runtime->start_all_plugins()));
  EXPECT_TRUE(bed.generation("first"));
  EXPECT_FALSE(bed.generation("broken"));
  EXPECT_TRUE(bed.generation("third"));
  EXPECT_EQ(capture.find("Plugin failed to start", "packages::plugin::runtime").size(), 1u);
}

// The processes, zombies left out, whose command line names something inside `folder`.
std::vector<pid_t> processes_running_from(const std::filesystem::path& folder) {
  std::vector<pid_t> found;
  std::error_code ignored;
  // The error-code overloads keep a process that vanishes during the walk from throwing; an error
  // just ends the loop.
  for (std::filesystem::directory_iterator it("/proc", ignored), end; !ignored && it != end; it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Any process of the machine may end while its command line is read: the stream's insertion
    // turns the failed read into a short text, where reading through iterators throws.
    std::ifstream cmdline(it->path() / "cmdline");
    std::ostringstream read;
    read << cmdline.rdbuf();
    const std::string command = read.str();
    // Arguments are separated by zero bytes, which a `std::string` holds like any others, so the
    // folder is found inside whichever argument names it.
    if (command.find(folder.string()) == std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // A process can turn into a zombie between the two reads, so its state is checked even though
    // its command line was still there.
    if (text.find(") Z ") == std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(PluginRuntimeTest, AStartHeldUntilTheExitHasStoppedThePluginsStartsNothingAndLaterStartsAreRefused) {
  // Open at first, so the log of the "running" plugin can be created. Only the logs' file work
  // goes through this pool, which lets the test stop a start exactly at its log.
  testing::HeldPool files(false);
  PluginRuntime::Options options = Bed::fast();
  options.log_files = files.executor();
  Bed bed(options);
  // Stopping every plugin on its own (the front-end's command) leaves starts open.
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_all_plugins(), 20s));
  // Succeeds after a stop of every plugin, which is the difference from the stop for the exit
  // below.
  ASSERT_TRUE(bed.spawn(bed.plugin("running", "silent.js")));

  // A start (an install's activation, the control channel) waits for its log while the exit stops
  // every plugin.
  files.hold();
  auto late = boost::asio::co_spawn(bed.rt.executor(), bed.runtime->spawn_plugin(bed.plugin("late", "silent.js")),
                                    boost::asio::use_future);
  // Once "starting" is reported the start has passed the refusal at its beginning. It therefore
  // has to notice the exit a second time, after its log is ready and before it launches a process.
  ASSERT_TRUE(eventually([&] { return bed.status->status("late").status == PluginStatus::Starting; }));
  // Completes while the log pool is still held, so stopping for the exit must not wait for the
  // plugins' logs to be written.
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_all_plugins_for_exit(), 20s));
  files.release();
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  const domain::Result<void> started = late.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "Infrastructure error: The program is exiting: no Plugin is started");
  // The late start returns an error but leaves no SPAWN_FAILED behind: the exit's stop has the
  // last word on the status.
  EXPECT_EQ(bed.status->status("late").status, PluginStatus::Stopped);
  EXPECT_FALSE(bed.generation("late"));
  EXPECT_TRUE(eventually([&] { return processes_running_from(bed.dir.path()).empty(); }))
      << fmt::format("{}", processes_running_from(bed.dir.path()));

  // From now on a start is refused at once, and reports nothing.
  const std::size_t reports = bed.status->history().size();
  const domain::Result<void> after = bed.spawn(bed.plugin("running", "silent.js"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "Infrastructure error: The program is exiting: no Plugin is started");
  EXPECT_EQ(bed.status->history().size(), reports);
  EXPECT_TRUE(processes_running_from(bed.dir.path()).empty());
}

// Bytes the process has written so far, as the system counts them.
std::optional<std::uint64_t> bytes_written_by(pid_t pid) {
  // The file holds pairs such as `wchar: 5120`, and `wchar` counts the bytes handed to write
  // calls, whatever they went to. A process that is gone, or whose file cannot be read, gives no
  // value and not zero.
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

TEST_F(PluginRuntimeTest, AFloodingPluginBlocksInItsOwnWritesWhileItsLogCannotKeepUpAndThePoolStillServesOthers) {
  // The blocking pool's one thread writes the plugins' logs; the runtime's own file questions go elsewhere.
  testing::HeldPool pool(false);
  PluginRuntime::Options options = Bed::fast();
  options.log_files = pool.executor();
  Bed bed(options);
  ASSERT_TRUE(bed.spawn(bed.plugin("flood", "flood.js")));
  std::vector<pid_t> flooding;
  // The assignment inside the condition keeps the list of the last poll, so the id used below is
  // the one that satisfied it.
  ASSERT_TRUE(eventually([&] { return (flooding = processes_running_from(bed.dir.path())).size() == 1; }));
  const pid_t pid = flooding.front();
  // More than 256 KiB shows that the flood is under way, so the standstill measured later is not
  // just node still starting up.
  ASSERT_TRUE(eventually([&] { return bytes_written_by(pid).value_or(0) > 256 * 1024; })) << "the plugin did not flood";

  // With the log's file work held back the plugin comes to a stop in its writes: what it wrote is
  // what the line channel, the log's queue and the two pipes hold, each at its bound. (Node's own
  // threads still write a few bytes now and then, to wake each other.)
  pool.hold();
  std::uint64_t written = 0;
  ASSERT_TRUE(eventually(
      [&] {
        // Still for a while, not just between two of its writes.
        std::optional<std::uint64_t> before = bytes_written_by(pid);
        // Four samples of 400ms must each grow by less than 1024 bytes, about 1.6 seconds of near
        // silence. Each sample is compared with the one before it, so node's small writes do not
        // add up to a false failure.
        for (int sample = 0; sample < 4; ++sample) {
          std::this_thread::sleep_for(400ms);
          const std::optional<std::uint64_t> after = bytes_written_by(pid);
          if (!before || !after) return false;
          written = *after;
          if (*after - *before >= 1024) return false;
          before = after;
        }
        return true;
      },
      30s))
      << "the plugin kept writing: " << written << " bytes";
  // The pipes' share is 4 * 65536 = 256 KiB, where Linux gives a pipe 64 KiB by default. `written`
  // counts from the process's start and so includes what was logged before the hold; another MiB
  // is allowed on top of the bound.
  const std::uint64_t held = platform::process::child_output_bound + 2 * plugin_log_queue_bound + 4 * 65536;
  EXPECT_LE(written, held + 1024 * 1024);

  // Let go, the log drains what is queued while the plugin floods on, and other work that waits for
  // the pool (a settings save, say) gets its turn.
  pool.release();
  std::promise<void> saved;
  // The pool has a single thread, so this runs only if the log gives that thread up between
  // batches instead of draining for as long as the plugin keeps writing.
  boost::asio::post(pool.executor(), [&saved, path = bed.dir / "store.json"] {
    testing::write_file(path, "{}");
    saved.set_value();
  });
  EXPECT_EQ(saved.get_future().wait_for(20s), std::future_status::ready);
  // Growth beyond the count at the standstill proves that the pipes are being read again.
  EXPECT_TRUE(eventually([&] { return bytes_written_by(pid).value_or(0) > written; })) << "the plugin stayed blocked";

  // The flood still stops promptly.
  ASSERT_TRUE(bed.rt.run(bed.runtime->stop_plugin("flood"), 20s));
  EXPECT_EQ(bed.status->status("flood").status, PluginStatus::Stopped);
}

TEST_F(PluginRuntimeTest, ALogPathThatIsNoPlainLogFileEndsTheStartPromptly) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& log)> make;
    // The failure's text, or nothing for a start that goes on.
    std::optional<std::string> failure;
  };
  // 20 MiB. The first oversized case fills it with lines of 1000 bytes, line feed included, 20971
  // of them; the second is a single run without any line to cut at.
  const std::size_t oversized = 20 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::filesystem::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
       "Not a regular file"},
      {"a folder", [](const std::filesystem::path& log) { std::filesystem::create_directory(log); },
       "Is a directory"},
      {"a link to a file elsewhere",
       [](const std::filesystem::path& log) {
         // The target is in the plugin's own folder, two levels above the log's path, and the link
         // is refused nonetheless. The expected text is that of ELOOP, which `open` also reports
         // for a single link when told not to follow links.
         testing::write_file(log.parent_path().parent_path() / "elsewhere.txt", "keep me\n");
         std::filesystem::create_symlink(log.parent_path().parent_path() / "elsewhere.txt", log);
       },
       "Too many levels of symbolic links"},
      {"an oversized file",
       [oversized](const std::filesystem::path& log) {
         std::string line(999, 'x');
         line += '\n';
         std::ofstream out(log, std::ios::binary);
         for (std::size_t i = 0; i < oversized / line.size(); ++i) out << line;
       },
       std::nullopt},
      {"a file without line feeds",
       [oversized](const std::filesystem::path& log) { std::ofstream(log, std::ios::binary) << std::string(oversized, 'x'); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginRuntime::Options options = Bed::fast();
    Bed bed(options);
    domain::CatalogPlugin entry = bed.plugin("fixture", "silent.js");
    // The start would make this folder itself, but the odd log has to be in place before it.
    std::filesystem::create_directories(bed.log_of("fixture").parent_path());
    c.make(bed.log_of("fixture"));
    // The time limit is part of the check: opening a FIFO can block until someone opens its other
    // end, which nobody does here.
    const domain::Result<void> started = bed.rt.run(bed.runtime->spawn_plugin(entry), 20s);
    if (c.failure) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().to_string(), "Infrastructure error: " + *c.failure);
      // The status names the step that failed, while the returned error gives the bare reason.
      EXPECT_EQ(bed.status->status("fixture").error_message, "Could not create the Plugin log: " + *c.failure);
      continue;
    }
    ASSERT_TRUE(started) << started.error().to_string();
    // Not read back: the first output replaces it with what is kept.
    ASSERT_TRUE(eventually([&] { return bed.log_has("fixture", "waiting"); }));
    // Under 4 KiB nothing of the 20 MiB can have been carried over beyond a small rest, in either
    // of the two cases.
    EXPECT_LT(std::filesystem::file_size(bed.log_of("fixture")), 4096u);
  }
}

TEST_F(PluginRuntimeTest, WhereAPluginLiesAndWhatIsBelowItsProcessAreAskedOfTheBlockingPool) {
  testing::HeldPool blocking(false);
  PluginRuntime::Options options = Bed::fast();
  // Only the runtime's own file questions go through this pool; the logs keep their usual
  // executor, so a hold does not stop them.
  options.blocking = blocking.executor();
  Bed bed(options);
  std::filesystem::create_directories(bed.folders.development_plugins);
  domain::CatalogPlugin linked = bed.plugin("linked", "silent.js");
  linked.origin = domain::PackageOrigin::Linked;

  // A start asks whether the development link's mount exists and where its entry point leads.
  blocking.hold();
  auto starting = boost::asio::co_spawn(bed.rt.executor(), bed.runtime->spawn_plugin(linked), boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return bed.status->status("linked").status == PluginStatus::Starting; }));
  // A start that looked at the disk on the runtime's own threads would get past the hold and be
  // finished within these 300ms.
  EXPECT_EQ(starting.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(processes_running_from(bed.dir.path()).empty());
  blocking.release();
  ASSERT_EQ(starting.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(starting.get());
  std::vector<pid_t> running;
  ASSERT_TRUE(eventually([&] { return (running = processes_running_from(bed.dir.path())).size() == 1; }));

  // A stop finds what is below the process in /proc before it kills it.
  blocking.hold();
  auto stopping = boost::asio::co_spawn(bed.rt.executor(), bed.runtime->stop_plugin("linked"), boost::asio::use_future);
  EXPECT_EQ(stopping.wait_for(300ms), std::future_status::timeout);
  // The same process id as before: while the question about its descendants is unanswered, the
  // process has not been killed. Killing it first could lose track of children that then get
  // another parent.
  EXPECT_EQ(processes_running_from(bed.dir.path()), running);
  blocking.release();
  ASSERT_EQ(stopping.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(stopping.get());
  EXPECT_TRUE(eventually([&] { return processes_running_from(bed.dir.path()).empty(); }));
}

// The same wording appears in the PROCESS_EXITED reports, such as "status: Some(3)", so changing
// it changes the messages the tests above compare.
TEST(ExitStatusText, ReadsLikeTheOptionalItIs) {
  EXPECT_EQ(exit_status_text(1), "Some(1)");
  EXPECT_EQ(exit_status_text(-3), "Some(-3)");
  EXPECT_EQ(exit_status_text(std::nullopt), "None");
}

}  // namespace
}  // namespace korvel::packages::plugin
