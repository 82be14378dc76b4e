#include "shell/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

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

  (*store)->before_rename_for_test = [] { throw std::runtime_error("crash"); };
  EXPECT_THROW((void)(*store)->set("settings", {{"tray", false}}), std::runtime_error);

  EXPECT_EQ(read_file(dir / "store.json"), before);
  auto reopened = KeyValueStore::open(dir / "store.json");
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->get("settings"), KeyValueStore::Object({{"tray", true}}));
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

}  // namespace
}  // namespace korvel::shell
