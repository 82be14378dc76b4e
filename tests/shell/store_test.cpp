#include "shell/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::shell {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path);
  out << text;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The files below `folder` that this process holds open.
std::vector<std::string> files_open_in(const std::filesystem::path& folder) {
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(folder.string())) held.push_back(target.string());
  }
  return held;
}

TEST(KeyValueStore, AMissingFileIsAnEmptyStoreAndTheFirstSetWritesItOwnerOnly) {
  test::TempDir dir;
  auto store = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "store.json"));

  ASSERT_FALSE((*store)->set("version", 1));
  struct stat info{};
  ASSERT_EQ(::stat((dir / "store.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{"store.json"});

  auto again = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("version"), KeyValueStore::Object(1));
  EXPECT_FALSE((*again)->get("settings"));
}

TEST(KeyValueStore, AFileThatIsNotAJsonObjectIsMovedAsideWithAWarningAndTheStoreStartsEmpty) {
  for (std::string_view text : {"{\"settings\": ", "[1, 2]", "\"text\""}) {
    test::TempDir dir;
    write_file(dir / "store.json", text);
    support::log::ScopedCapture capture;
    auto store = KeyValueStore::open(dir / "store.json");
    ASSERT_TRUE(store) << text;
    EXPECT_TRUE((*store)->empty()) << text;
    const auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 1u) << text;
    EXPECT_TRUE(files[0].string().starts_with("store.json.corrupt-")) << files[0];
    EXPECT_EQ(read_file(dir / files[0]), text);
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].level, support::log::Level::warn);
  }
}

TEST(KeyValueStore, ACrashBeforeTheRenameLeavesTheEarlierFileWhole) {
  test::TempDir dir;
  auto store = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(store);
  ASSERT_FALSE((*store)->set("settings", {{"tray", true}}));
  const std::string before = read_file(dir / "store.json");

  (*store)->before_rename_for_test = []() -> std::error_code { throw std::runtime_error("crash"); };
  EXPECT_THROW((void)(*store)->set("settings", {{"tray", false}}), std::runtime_error);

  EXPECT_EQ(read_file(dir / "store.json"), before);
  // A save killed while it wrote leaves a cut-off copy beside the file as well.
  write_file(dir / ".store.json.Ab12Cd", R"({"settings": {"tr)");
  auto reopened = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->get("settings"), KeyValueStore::Object({{"tray", true}}));
  ASSERT_FALSE((*reopened)->set("version", 1));
  EXPECT_EQ(nlohmann::ordered_json::parse(read_file(dir / "store.json")),
            nlohmann::ordered_json({{"settings", {{"tray", true}}}, {"version", 1}}));
}

TEST(KeyValueStore, AFailedSaveLeavesTheStoreAsItWas) {
  test::TempDir dir;
  write_file(dir / "plain", "a file, not a folder");
  auto store = KeyValueStore::open(dir / "plain" / "store.json");
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->set("version", 1));
  EXPECT_FALSE((*store)->get("version"));
  EXPECT_TRUE((*store)->empty());
}

// Each save holds the file it replaces open until its callers are answered; none is kept once the
// next save is under way.
TEST(KeyValueStore, NoReplacedFileIsLeftOpenOnceItsSaveIsAnswered) {
  test::TempDir dir;
  auto store = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(store);
  for (int i = 0; i < 5; ++i) ASSERT_FALSE((*store)->set("n", i));
  std::vector<std::string> held;
  // Counted at the next save's rename, before it opens the file that it replaces.
  (*store)->before_rename_for_test = [&] {
    held = files_open_in(dir.path());
    return std::error_code{};
  };
  ASSERT_FALSE((*store)->set("n", 5));
  EXPECT_EQ(held, std::vector<std::string>{});
}

TEST(KeyValueStore, AFolderInThePlaceOfTheFileCannotBeOpened) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "store.json");
  EXPECT_FALSE(KeyValueStore::open(dir / "store.json"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "store.json"));
}

TEST(KeyValueStore, UpdatesFromManyThreadsAllLand) {
  test::TempDir dir;
  auto store = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        (void)(*store)->update([t](KeyValueStore::Object& object) {
          const std::string key = "t" + std::to_string(t);
          object[key] = object.value(key, 0) + 1;
          return std::error_code{};
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto reopened = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(reopened);
  for (int t = 0; t < 4; ++t) EXPECT_EQ((*reopened)->get("t" + std::to_string(t)), KeyValueStore::Object(10));
}

TEST(KeyValueStore, AReaderIsServedTheSavedObjectWhileASaveIsUnderWay) {
  test::TempDir dir;
  auto opened = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(opened);
  const std::shared_ptr<KeyValueStore> store = *opened;
  ASSERT_FALSE(store->set("policy", "askFirst"));

  // The next save stops before its rename until the test lets it go on.
  std::promise<void> reached;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  store->before_rename_for_test = [&reached, go] {
    reached.set_value();
    go.wait();
    return std::error_code{};
  };
  std::future<std::error_code> saving =
      std::async(std::launch::async, [&store] { return store->set("policy", "allowAll"); });
  reached.get_future().wait();

  // Read from another thread, so that a reader stuck behind the save fails the test instead of hanging it.
  std::future<std::optional<KeyValueStore::Object>> read =
      std::async(std::launch::async, [&store] { return store->get("policy"); });
  const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  go_on.set_value();
  ASSERT_TRUE(answered) << "the reader waited for the save";
  EXPECT_EQ(read.get(), KeyValueStore::Object("askFirst"));  // not yet saved, so not yet served

  EXPECT_FALSE(saving.get());
  EXPECT_EQ(store->get("policy"), KeyValueStore::Object("allowAll"));
}

// The saves of a store, counted at their rename; a save can be held there until the test lets it go
// on, and be given the outcome it ends with.
class Saves {
 public:
  explicit Saves(KeyValueStore& store) {
    store.before_rename_for_test = [this] { return at_rename(); };
  }

  // Save number `n` (from 1) waits at its rename until it is released.
  void hold(int n) {
    const std::lock_guard lock(mutex_);
    held_.insert(n);
  }
  void release(int n, std::error_code outcome = {}) {
    const std::lock_guard lock(mutex_);
    released_[n] = outcome;
    changed_.notify_all();
  }
  // True once save `n` has reached its rename.
  bool reached(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
  }
  int count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::error_code at_rename() {
    std::unique_lock lock(mutex_);
    const int n = ++count_;
    changed_.notify_all();
    if (!held_.contains(n)) return {};
    changed_.wait(lock, [&] { return released_.contains(n); });
    return released_[n];
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  std::set<int> held_;
  std::map<int, std::error_code> released_;
};

using Answers = std::vector<std::optional<std::error_code>>;

// Writer `writer` adds its own entry and counts itself in "count"; a refusing writer makes its
// change and then refuses it.
KeyValueStore::Change counted_writer(int writer, bool refuses) {
  return [writer, refuses](KeyValueStore::Object& object) {
    object["w" + std::to_string(writer)] = writer;
    object["count"] = object.value("count", 0) + 1;
    return refuses ? std::make_error_code(std::errc::invalid_argument) : std::error_code{};
  };
}

// Waits for a change and puts its answer in answers[slot].
boost::asio::awaitable<void> record_answer(boost::asio::awaitable<std::error_code> change, std::size_t slot,
                                           Answers& answers) {
  const std::error_code outcome = co_await std::move(change);
  EXPECT_FALSE(answers[slot]) << "writer " << slot << " was answered twice";
  answers[slot] = outcome;
}

// The store in `file` and its writers, who wait on `callers` (run by the test's thread).
struct Writers {
  Writers(const std::filesystem::path& file, int count)
      : store(opened(file)), saves(*store), answers(static_cast<std::size_t>(count)) {}

  static std::shared_ptr<KeyValueStore> opened(const std::filesystem::path& file) {
    auto store = KeyValueStore::open(file);
    if (!store) throw std::runtime_error("cannot open the store");
    return *store;
  }

  // Places the changes of writers [from, to), each waited for on `callers`.
  void start(int from, int to, int refusing = -1) {
    for (int writer = from; writer < to; ++writer) {
      wait_for(store->update_async(counted_writer(writer, writer == refusing)), writer);
    }
  }
  // Waits for a change placed already, its answer to go to answers[slot].
  void wait_for(boost::asio::awaitable<std::error_code> change, int slot) {
    boost::asio::co_spawn(callers, record_answer(std::move(change), static_cast<std::size_t>(slot), answers),
                          boost::asio::detached);
    run_ready();
  }
  // Runs what the callers have ready, answers that have come included.
  void run_ready() {
    callers.poll();
    callers.restart();
  }
  // Runs the callers until every writer (or the first `count`) has its answer.
  bool all_answered(std::size_t count = std::numeric_limits<std::size_t>::max()) {
    return answered(0, std::min(count, answers.size()));
  }
  // Runs the callers until writers [from, to) have their answers.
  bool answered(std::size_t from, std::size_t to) {
    const auto first = answers.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = answers.begin() + static_cast<std::ptrdiff_t>(to);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::all_of(first, last, [](const auto& answer) { return answer.has_value(); })) return true;
      callers.run_for(std::chrono::milliseconds(5));
      callers.restart();
    }
    return false;
  }
  KeyValueStore::Object in_file() const { return KeyValueStore::Object::parse(read_file(store->path())); }

  std::shared_ptr<KeyValueStore> store;
  Saves saves;
  boost::asio::io_context callers;
  Answers answers;
};

TEST(KeyValueStoreGroupedSaves, WritersThatComeDuringASaveAreAllCarriedByTheNextOneAndEachIsAnsweredOnce) {
  test::TempDir dir;
  constexpr int count = 50;
  constexpr int refusing = 7;
  Writers writers(dir / "store.json", count);
  Saves& saves = writers.saves;
  saves.hold(1);
  writers.start(0, 1);
  ASSERT_TRUE(saves.reached(1));
  writers.start(1, count, refusing);
  saves.release(1);
  ASSERT_TRUE(writers.all_answered());

  EXPECT_EQ(saves.count(), 2);
  for (int writer = 0; writer < count; ++writer) {
    const std::error_code expected = writer == refusing ? std::make_error_code(std::errc::invalid_argument)
                                                        : std::error_code{};
    EXPECT_EQ(writers.answers[static_cast<std::size_t>(writer)], expected) << writer;
  }
  const KeyValueStore::Object file = writers.in_file();
  // Each change saw the ones before it; the refused one left nothing of itself behind.
  EXPECT_EQ(file["count"], count - 1);
  for (int writer = 0; writer < count; ++writer) {
    EXPECT_EQ(file.contains("w" + std::to_string(writer)), writer != refusing) << writer;
  }
  EXPECT_EQ(writers.store->get("count"), KeyValueStore::Object(count - 1));
  EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{"store.json"});
}

TEST(KeyValueStoreGroupedSaves, AFailedSaveFailsExactlyTheWritersItCarriedAndTheNextSaveLeavesTheirChangesOut) {
  test::TempDir dir;
  Writers writers(dir / "store.json", 6);
  Saves& saves = writers.saves;
  saves.hold(1);
  saves.hold(2);
  writers.start(0, 1);
  ASSERT_TRUE(saves.reached(1));
  writers.start(1, 4);
  saves.release(1);
  ASSERT_TRUE(saves.reached(2));
  // These come while the save of writers 1 to 3 is under way, which then fails.
  writers.start(4, 6);
  const std::error_code disk_full = std::make_error_code(std::errc::no_space_on_device);
  saves.release(2, disk_full);
  ASSERT_TRUE(writers.all_answered());

  EXPECT_EQ(saves.count(), 3);
  const Answers expected{std::error_code{}, disk_full, disk_full, disk_full, std::error_code{}, std::error_code{}};
  EXPECT_EQ(writers.answers, expected);
  const KeyValueStore::Object file = writers.in_file();
  // Writers 4 and 5 counted on from what was saved, not from the failed save's changes.
  EXPECT_EQ(file, KeyValueStore::Object({{"w0", 0}, {"count", 3}, {"w4", 4}, {"w5", 5}}));
  EXPECT_EQ(writers.store->get("count"), KeyValueStore::Object(3));
  EXPECT_FALSE(writers.store->get("w2"));
  EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{"store.json"});
}

TEST(KeyValueStoreGroupedSaves, EachWriterIsAnsweredAndServedItsChangeOnlyOnceTheFolderOfItsSaveIsFlushed) {
  test::TempDir dir;
  Writers writers(dir / "store.json", 4);
  Saves& saves = writers.saves;
  // The first folder flush waits until the test lets it go on.
  std::promise<void> first_flush;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  std::atomic<int> flushes = 0;
  writers.store->before_folder_flush_for_test = [&, go] {
    if (++flushes == 1) {
      first_flush.set_value();
      go.wait();
    }
    return std::error_code{};
  };
  saves.hold(1);
  writers.start(0, 1);
  ASSERT_TRUE(saves.reached(1));
  writers.start(1, 4);
  saves.release(1);
  ASSERT_EQ(first_flush.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The file holds writer 0's change, but its folder is not flushed yet.
  writers.run_ready();
  const Answers none_yet = writers.answers;
  const std::optional<KeyValueStore::Object> served = writers.store->get("count");
  go_on.set_value();
  EXPECT_EQ(none_yet, Answers(4));
  EXPECT_FALSE(served);

  ASSERT_TRUE(writers.all_answered());
  EXPECT_EQ(writers.answers, Answers(4, std::error_code{}));
  EXPECT_EQ(saves.count(), 2);
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(writers.in_file()["count"], 4);
  EXPECT_EQ(writers.store->get("count"), KeyValueStore::Object(4));
}

// Writers keep coming, one during each save: every save is answered before the next one is
// written, and no save is left holding what it replaced while the next is under way.
TEST(KeyValueStoreGroupedSaves, WhileChangesKeepComingEachSaveIsAnsweredBeforeTheNextIsWritten) {
  test::TempDir dir;
  write_file(dir / "store.json", "{}");
  constexpr int rounds = 5;
  Writers writers(dir / "store.json", rounds + 1);
  Saves& saves = writers.saves;
  for (int n = 1; n <= rounds; ++n) saves.hold(n);
  writers.start(0, 1);
  // Save n carries writer n - 1; writer n comes while it waits at its rename.
  for (int n = 1; n <= rounds; ++n) {
    ASSERT_TRUE(saves.reached(n)) << n;
    writers.run_ready();
    for (int earlier = 0; earlier < n - 1; ++earlier) {
      EXPECT_EQ(writers.answers[static_cast<std::size_t>(earlier)], std::error_code{})
          << "writer " << earlier << " unanswered at save " << n;
    }
    EXPECT_LE(files_open_in(dir.path()).size(), 1u) << "at save " << n;
    writers.start(n, n + 1);
    saves.release(n);
  }
  ASSERT_TRUE(writers.all_answered());
  EXPECT_EQ(writers.answers, Answers(rounds + 1, std::error_code{}));
  EXPECT_EQ(saves.count(), rounds + 1);
  EXPECT_EQ(writers.in_file()["count"], rounds + 1);
}

// A change whose text is not UTF-8 cannot be written; it is refused to its own caller, and the
// writers saved with it are not failed by it.
TEST(KeyValueStoreGroupedSaves, AChangeThatCannotBeWrittenIsRefusedToItsCallerAloneAndTheOthersAreSaved) {
  const std::string not_utf8 = "caf\xe9";
  constexpr int slot = 3;
  struct Case {
    std::string_view what;
    // Places the change; its answer goes to writers.answers[slot].
    std::function<void(Writers&)> place;
  };
  const std::vector<Case> cases{
      {"a value set", [&](Writers& writers) { writers.wait_for(writers.store->set_async("name", not_utf8), slot); }},
      {"a key set", [&](Writers& writers) { writers.wait_for(writers.store->set_async(not_utf8, 1), slot); }},
      {"an update",
       [&](Writers& writers) {
         KeyValueStore::Change change = [&](KeyValueStore::Object& object) {
           object["name"] = not_utf8;
           return std::error_code{};
         };
         writers.wait_for(writers.store->update_async(std::move(change)), slot);
       }},
      {"a value set by a blocked caller",
       [&](Writers& writers) {
         std::future<std::error_code> set =
             std::async(std::launch::async, [&] { return writers.store->set("name", not_utf8); });
         // Refused before it waits for the save under way.
         if (set.wait_for(std::chrono::seconds(10)) == std::future_status::ready) writers.answers[slot] = set.get();
       }},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    Writers writers(dir / "store.json", 4);
    Saves& saves = writers.saves;
    saves.hold(1);
    writers.start(0, 1);
    ASSERT_TRUE(saves.reached(1)) << c.what;
    // The change comes between two writers, while the first save is under way.
    writers.start(1, 2);
    c.place(writers);
    writers.start(2, 3);
    saves.release(1);
    ASSERT_TRUE(writers.all_answered()) << c.what;

    const Answers expected{std::error_code{}, std::error_code{}, std::error_code{},
                           std::make_error_code(std::errc::illegal_byte_sequence)};
    EXPECT_EQ(writers.answers, expected) << c.what;
    EXPECT_EQ(saves.count(), 2) << c.what;
    EXPECT_EQ(writers.in_file(), KeyValueStore::Object({{"w0", 0}, {"count", 3}, {"w1", 1}, {"w2", 2}})) << c.what;
    EXPECT_FALSE(writers.store->get("name")) << c.what;
  }
}

// The folder is taken away between the rename and its flush, so that the flush cannot be made.
TEST(KeyValueStoreGroupedSaves, AFolderFlushThatFailsFailsItsSaveAndTheNextSaveBuildsOnTheObjectBeforeIt) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "data");
  Writers writers(dir / "data" / "store.json", 3);
  writers.start(0, 1);
  ASSERT_TRUE(writers.all_answered(1));
  std::atomic<bool> take_away = true;
  writers.store->before_folder_flush_for_test = [&] {
    if (take_away.exchange(false)) std::filesystem::rename(dir / "data", dir / "away");
    return std::error_code{};
  };
  writers.start(1, 2);
  ASSERT_TRUE(writers.all_answered(2));
  EXPECT_EQ(writers.answers[1], std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(writers.store->get("count"), KeyValueStore::Object(1));

  std::filesystem::rename(dir / "away", dir / "data");
  writers.start(2, 3);
  ASSERT_TRUE(writers.all_answered());
  EXPECT_EQ(writers.answers[2], std::error_code{});
  EXPECT_EQ(writers.in_file(), KeyValueStore::Object({{"w0", 0}, {"count", 2}, {"w2", 2}}));
}

// A disk that fails the folder's flush once the new file is renamed into place: the writers are
// told the save failed, so the file as last saved goes back before they are, and a fresh reader of
// the file finds what the store serves.
TEST(KeyValueStoreGroupedSaves, AFolderFlushThatFailsAfterTheRenamePutsTheFileAsLastSavedBackBeforeTheAnswer) {
  const std::error_code io_error = std::make_error_code(std::errc::io_error);
  struct Case {
    std::string_view what;
    bool saved_before;
    // The flushes that fail, from the failing save's on; the second is the put back's.
    int failing;
  };
  const std::vector<Case> cases{
      {"over an earlier file", true, 1},
      {"with no earlier file", false, 1},
      {"with the put back's flush failing too", true, 2},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    Writers writers(dir / "store.json", 3);
    if (c.saved_before) {
      writers.start(0, 1);
      ASSERT_TRUE(writers.all_answered(1)) << c.what;
    }
    const std::optional<std::string> before =
        c.saved_before ? std::optional(read_file(writers.store->path())) : std::nullopt;
    std::atomic<int> failing = c.failing;
    writers.store->before_folder_flush_for_test = [&] { return failing-- > 0 ? io_error : std::error_code{}; };
    support::log::ScopedCapture capture;
    writers.start(1, 2);
    ASSERT_TRUE(writers.answered(1, 2)) << c.what;

    EXPECT_EQ(writers.answers[1], io_error) << c.what;
    EXPECT_FALSE(writers.store->get("w1")) << c.what;
    if (before) {
      EXPECT_EQ(read_file(writers.store->path()), *before) << c.what;
      EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{"store.json"}) << c.what;
    } else {
      EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{}) << c.what;
    }
    const auto events = capture.events();
    const auto errors = std::count_if(events.begin(), events.end(),
                                      [](const auto& event) { return event.level == support::log::Level::error; });
    EXPECT_EQ(errors, c.failing > 1 ? 1 : 0) << c.what;

    // The next save builds on the object as it was before the failed one.
    writers.start(2, 3);
    ASSERT_TRUE(writers.answered(2, 3)) << c.what;
    EXPECT_EQ(writers.answers[2], std::error_code{}) << c.what;
    EXPECT_EQ(writers.in_file(), c.saved_before ? KeyValueStore::Object({{"w0", 0}, {"count", 2}, {"w2", 2}})
                                                : KeyValueStore::Object({{"w2", 2}, {"count", 1}}))
        << c.what;
  }
}

TEST(KeyValueStoreGroupedSaves, AChangeTakesItsPlaceWhenItIsPlacedNotWhenItsWaitFirstRuns) {
  test::TempDir dir;
  auto opened = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(opened);
  std::shared_ptr<KeyValueStore> store = *opened;
  boost::asio::awaitable<std::error_code> earlier = store->set_async("policy", "askFirst");
  boost::asio::awaitable<std::error_code> later = store->set_async("policy", "blockAll");
  boost::asio::io_context callers;
  // The later one is waited for first.
  std::future<std::error_code> later_done = boost::asio::co_spawn(callers, std::move(later), boost::asio::use_future);
  std::future<std::error_code> earlier_done =
      boost::asio::co_spawn(callers, std::move(earlier), boost::asio::use_future);
  // The saver may start saving the earlier change before the later one is placed: then they are two
  // saves, answered one after the other, so both answers are waited for.
  const auto answered = [](const std::future<std::error_code>& done) {
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(answered(earlier_done) && answered(later_done)) && std::chrono::steady_clock::now() < deadline) {
    callers.run_for(std::chrono::milliseconds(5));
    callers.restart();
  }
  ASSERT_EQ(later_done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_EQ(earlier_done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(later_done.get());
  EXPECT_FALSE(earlier_done.get());
  EXPECT_EQ(store->get("policy"), KeyValueStore::Object("blockAll"));
  EXPECT_EQ(KeyValueStore::Object::parse(read_file(store->path()))["policy"], "blockAll");
}

// The store is let go while its saver is under way and more changes wait: it ends only once they
// are saved, and each caller is told so.
TEST(KeyValueStoreGroupedSaves, AStoreLetGoWhileChangesWaitSavesThemBeforeItEnds) {
  test::TempDir dir;
  Writers writers(dir / "store.json", 3);
  Saves& saves = writers.saves;
  saves.hold(1);
  writers.start(0, 1);
  ASSERT_TRUE(saves.reached(1));
  writers.start(1, 3);
  std::shared_ptr<KeyValueStore> last = std::move(writers.store);
  std::future<void> ended = std::async(std::launch::async, [last = std::move(last)]() mutable { last.reset(); });
  saves.release(1);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(writers.all_answered());
  EXPECT_EQ(writers.answers, Answers(3, std::error_code{}));
  EXPECT_EQ(KeyValueStore::Object::parse(read_file(dir / "store.json"))["count"], 3);
}

}  // namespace
}  // namespace korvel::shell
