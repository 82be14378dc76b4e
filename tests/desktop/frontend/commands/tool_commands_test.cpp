// The file, action-trigger, hotkey and sound commands through invoke_dispatch.

#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deck_fixture.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "platform/file_store.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

using test::failure;
using test::success;

// Checks each command's answer together with what it leaves behind: copies on disk, counted
// presses, or nothing. The sound tests follow one path: an upload copies a file into data/files
// and answers where the copy is, and the discard commands take that path back and delete the copy
// only if no stored settings name it. Those settings are seeded straight into the database, so the
// rows must be there before a discard is called. The last tests take handles away and show which
// commands then refuse and which carry on.
class TwoSpeakers final : public domain::AudioDevices {
 public:
  boost::asio::awaitable<std::vector<std::string>> list_audio_devices() override {
    // "Speakers" is listed twice on purpose. The command must answer each name once, in the order
    // first seen: ["Speakers","HDMI"].
    co_return std::vector<std::string>{"Speakers", "HDMI", "Speakers"};
  }
};

class ToolCommands : public test::DeckFixture {
 protected:
  void SetUp() override {
    // The base goes first, because seed needs the database it sets up.
    DeckFixture::SetUp();
    // Item 1 has a release trigger with an empty action list and no press trigger. Later tests add
    // their play-sound actions to list 10.
    seed(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'Main');
      INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1');
      INSERT INTO page (board_id, position) VALUES (1, 0);
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
      INSERT INTO action_list (id) VALUES (10);
      INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 10, 1, 'release');
    )sql");
    runtime->hotkey_service = std::make_shared<application::services::HotkeyService>(std::make_shared<test::NoKeys>());
    runtime->audio_devices = std::make_shared<TwoSpeakers>();
    runtime->file_store = platform::make_file_store(dir / "data", nullptr);
    // The same root as the file store's, so the folder the commands check is the one the copies
    // land in: data/files.
    runtime->folders.data = dir / "data";
    harness.state->manage(runtime);
  }

  // Counts the recorded usage events under the recorder's own lock.
  std::size_t presses() {
    std::lock_guard lock(usage->mutex);
    return usage->events.size();
  }

  std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>();
};

TEST_F(ToolCommands, TriggerCountsAPressBeforeCompilingAndRefusesUnknownTypes) {
  // The type is matched with its case, so "Press" is unknown. It is refused before anything is
  // counted.
  EXPECT_EQ(harness.call("trigger_actions", R"({"type":"Press","itemId":1})"),
            Answer(failure("Invalid item state: unknown TriggerType: 'Press'")));
  EXPECT_EQ(presses(), 0u);
  // The item has nothing to run on press, and the press is still counted.
  EXPECT_EQ(harness.call("trigger_actions", R"({"type":"press","itemId":1})"), Answer(success("null")));
  EXPECT_EQ(presses(), 1u);
  // A release does have a trigger, but it is not a press, so the count stays at 1.
  EXPECT_EQ(harness.call("trigger_actions", R"({"type":"release","itemId":1})"), Answer(success("null")));
  EXPECT_EQ(presses(), 1u);
}

TEST_F(ToolCommands, HotkeysAndSoundOutputs) {
  EXPECT_EQ(harness.call("get_hotkey_permission"), Answer(success("true")));
  EXPECT_EQ(harness.call("request_hotkey_permission"), Answer(success("null")));
  const Answer keyboard = harness.call("get_hotkey_keyboard");
  ASSERT_TRUE(keyboard.has_value());
  EXPECT_NE(keyboard->find(R"("modifiers":[{"modifier":"ctrl","label":"Ctrl","name":"Ctrl"},)"), std::string::npos)
      << *keyboard;
  EXPECT_EQ(harness.call("get_audio_output_devices"), Answer(success(R"(["Speakers","HDMI"])")));
}

// Each key and each modifier is an object of its members in order, its group and modifier by name.
TEST_F(ToolCommands, TheKeyboardsKeysAndModifiersAreWrittenMemberByMember) {
  const Answer keyboard = harness.call("get_hotkey_keyboard");
  ASSERT_TRUE(keyboard.has_value());
  // Finding the text at position 0 means the answer starts with it. The long middle of the key
  // list is left open.
  EXPECT_EQ(keyboard->find(R"({"success":true,"data":{"keys":[{"code":"KeyA","label":"A","group":"letters"},)"
                           R"({"code":"KeyB","label":"B","group":"letters"},)"),
            0u);
  const std::string end =
      R"({"code":"AudioVolumeMute","label":"Mute","group":"media"}],"modifiers":[)"
      R"({"modifier":"ctrl","label":"Ctrl","name":"Ctrl"},{"modifier":"shift","label":"Shift","name":"Shift"},)"
      R"({"modifier":"alt","label":"Alt","name":"Alt"},{"modifier":"meta","label":"Win","name":"Win"}]},"error":null})";
  // Guards the subtraction below: with a shorter answer the unsigned difference would wrap round
  // and substr would throw.
  ASSERT_GE(keyboard->size(), end.size());
  EXPECT_EQ(keyboard->substr(keyboard->size() - end.size()), end);
}

TEST_F(ToolCommands, UploadCopiesIntoTheFilesFolder) {
  {
    std::ofstream out(dir / "Logo.PNG");
    out << "png";
  }
  const Answer stored = harness.call("upload_file", R"({"path":")" + (dir / "Logo.PNG").string() + R"("})");
  ASSERT_TRUE(stored.has_value());
  const std::string prefix = R"({"success":true,"data":"/files/)";
  ASSERT_TRUE(stored->starts_with(prefix)) << *stored;
  // 36 characters of new name and 4 for ".PNG". The picked name "Logo" is not kept.
  const std::string name = stored->substr(prefix.size(), 36 + 4);
  // The extension keeps its capitals as picked.
  EXPECT_TRUE(name.ends_with(".PNG")) << name;
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "files" / name));
  const std::string missing = (dir / "none.txt").string();
  EXPECT_EQ(harness.call("upload_file", R"({"path":")" + missing + R"("})"),
            Answer(failure("Infrastructure error: file not found: " + missing)));
}

// Records the thread each copy ran on, and copies as the real store does.
class WatchedFileStore final : public domain::FileStore {
 public:
  explicit WatchedFileStore(std::shared_ptr<domain::FileStore> real) : real_(std::move(real)) {}
  // Passed on without noting the thread, since the test uploads only files and sounds.
  domain::Result<std::string> import_icon(std::string_view reference, std::string_view name) override {
    return real_->import_icon(reference, name);
  }
  domain::Result<std::string> import_file(std::string_view path) override {
    // Noted before the copy starts, so a copy that fails leaves its thread on record too.
    copied_on = std::this_thread::get_id();
    return real_->import_file(path);
  }
  domain::Result<std::string> import_named_file(std::string_view path, const CopyProgress& progress) override {
    copied_on = std::this_thread::get_id();
    return real_->import_named_file(path, progress);
  }
  // A default id stands for no thread. It cannot equal the pool's id, so a command that never
  // copied fails the check.
  std::thread::id copied_on{};

 private:
  std::shared_ptr<domain::FileStore> real_;
};

// A copy reads and writes whole files: it runs on the caller's blocking pool, not on the thread
// that runs the command.
TEST_F(ToolCommands, AnUploadCopiesOnTheBlockingPool) {
  // One thread only, so the id that the first task reports is the id every later task on this pool
  // runs under.
  boost::asio::thread_pool pool(1);
  std::promise<std::thread::id> pool_thread;
  boost::asio::post(pool, [&] { pool_thread.set_value(std::this_thread::get_id()); });
  const std::thread::id on_pool = pool_thread.get_future().get();
  harness.blocking = pool.get_executor();
  // Wraps the store SetUp made, so the copies are real and land in the same folder.
  auto watched = std::make_shared<WatchedFileStore>(runtime->file_store);
  runtime->file_store = watched;
  {
    std::ofstream out(dir / "bell.wav");
    out << "RIFF";
  }
  for (const char* command : {"upload_file", "upload_sound"}) {
    SCOPED_TRACE(command);
    // Cleared for each command, so that upload_sound cannot pass on the id left by upload_file.
    watched->copied_on = {};
    const Answer stored = harness.call(command, R"({"path":")" + (dir / "bell.wav").string() + R"("})");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->starts_with(R"({"success":true,)")) << *stored;
    EXPECT_EQ(watched->copied_on, on_pool);
  }
  pool.join();
}

// The audio engine opens a play-sound path as it stands: the answer is the copy's full path. The
// copy keeps the picked file's name, made unique in the folder.
TEST_F(ToolCommands, SoundUploadKeepsTheFilesNameAndAnswersTheFullPathOfItsCopy) {
  std::filesystem::create_directories(dir / "other");
  // Two files with the same name and different contents, so that a wrong or overwritten copy can
  // be told apart.
  for (const auto& [file, bytes] : {std::pair{dir / "beep.wav", "RIFF1"}, std::pair{dir / "other" / "beep.wav", "RIFF2"}}) {
    std::ofstream out(file);
    out << bytes;
  }
  const std::filesystem::path files = dir / "data" / "files";
  const auto upload = [&](const std::filesystem::path& file) {
    return harness.call("upload_sound", R"({"path":")" + file.string() + R"("})");
  };
  EXPECT_EQ(upload(dir / "beep.wav"), Answer(success("\"" + (files / "beep.wav").string() + "\"")));
  EXPECT_EQ(upload(dir / "other" / "beep.wav"), Answer(success("\"" + (files / "beep (2).wav").string() + "\"")));
  // The same source as the first upload, yet it gets a third copy: names are made unique without
  // looking at whether the file was copied before.
  EXPECT_EQ(upload(dir / "beep.wav"), Answer(success("\"" + (files / "beep (3).wav").string() + "\"")));
  // "RIFF2" shows that the numbered copy holds the second file's bytes.
  std::ifstream second(files / "beep (2).wav");
  std::string bytes;
  second >> bytes;
  EXPECT_EQ(bytes, "RIFF2");
  const std::string missing = (dir / "none.wav").string();
  EXPECT_EQ(upload(missing), Answer(failure("Infrastructure error: file not found: " + missing)));
}

// A sound's copy dropped again goes only when this run copied it for a pick and nothing stored names
// it; the window names it by the full path its pick answered. Stored settings name a path as JSON
// writes it: a quote, a backslash and a control character escaped.
TEST_F(ToolCommands, ADroppedPickGoesUnlessItWasThereBeforeOrIsNamed) {
  const std::filesystem::path files = dir / "data" / "files";
  const std::vector<std::string> picks = {"picked.wav", "saved.wav", "quoted\"name.wav", "tab\tname.wav",
                                          "bell\x07name.wav", "plugin.wav", "again.wav"};
  for (const std::string& name : picks) {
    std::ofstream out(dir / name);
    out << "RIFF";
  }
  for (const std::string& name : picks) {
    // The payload is built by the JSON library, because some of these names hold a quote or a
    // control character that would break a payload joined by hand.
    const Answer stored = harness.call("upload_sound", nlohmann::json{{"path", (dir / name).string()}}.dump());
    ASSERT_TRUE(stored.has_value() && stored->starts_with(R"({"success":true,)")) << stored.value_or(stored.error());
  }
  {
    // Put straight into the files folder and not uploaded, so this run's store has no record of
    // copying it.
    std::ofstream out(files / "before.wav");
    out << "RIFF";
  }
  // Stored settings name four copies as JSON writes their paths; a plugin's settings a fifth.
  const auto json_path = [&](const std::string& name) { return nlohmann::json((files / name).string()).dump(); };
  std::string settings = "INSERT INTO action (uuid, action_list_id, type, \"group\", position, settings) VALUES ";
  int position = 0;
  for (const char* name : {"saved.wav", "quoted\"name.wav", "tab\tname.wav", "bell\x07name.wav"}) {
    // Doubled braces are plain braces to fmt. The counter serves as both uuid suffix and position,
    // so the first row is 'a0' at 0. The path arrives already quoted and escaped, so it stands in
    // the settings without quotes of its own.
    settings += (position == 0 ? "" : ", ") + fmt::format("('a{0}', 10, 'play-sound', 'system', {0}, '{{\"path\":{1}}}')",
                                                          position, json_path(name));
    ++position;
  }
  // The plugin's settings hold only the bare name "plugin.wav", without a folder, and that is
  // enough to keep the copy.
  seed(settings + R"(; INSERT INTO plugin (name, settings) VALUES ('p', '{"sound":"plugin.wav"}');)");
  struct Case {
    std::string path;
    std::string answer;
    bool kept;
  };
  // The original in dir shares its name with an uploaded copy but lies outside the files folder,
  // so it stays. The last path reaches the folder by way of "..", and is still recognised as this
  // run's copy.
  const std::vector<Case> cases = {
      {(files / "picked.wav").string(), success("true"), false},
      {(files / "saved.wav").string(), success("false"), true},
      {(files / "quoted\"name.wav").string(), success("false"), true},
      {(files / "tab\tname.wav").string(), success("false"), true},
      {(files / "bell\x07name.wav").string(), success("false"), true},
      {(files / "plugin.wav").string(), success("false"), true},
      {(files / "before.wav").string(), success("false"), true},
      {(dir / "picked.wav").string(), success("false"), true},
      {(files / ".." / "files" / "again.wav").string(), success("true"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(harness.call("discard_picked_sound", nlohmann::json{{"path", c.path}}.dump()), Answer(c.answer));
    EXPECT_EQ(std::filesystem::exists(c.path), c.kept);
  }
}

// Once a save has put another sound in place of a saved one, the old copy goes whenever it came, as
// long as nothing stored names it; nothing outside the files folder, no folder and no link's target.
TEST_F(ToolCommands, AReplacedSoundsCopyGoesOnceNothingStoredNamesIt) {
  const std::filesystem::path files = dir / "data" / "files";
  // Also creates data/files itself, as nothing has been uploaded in this test. The folder has a
  // sound's name, so only its kind can keep it from being removed.
  std::filesystem::create_directories(files / "folder.wav");
  for (const std::filesystem::path& file : {files / "old.wav", files / "still.wav", files / "line\nbreak.wav",
                                            dir / "own.wav", dir / "target.wav"}) {
    std::ofstream out(file);
    out << "RIFF";
  }
  std::filesystem::create_symlink(dir / "target.wav", files / "link.wav");
  // Copies of an earlier run: this run's store never made them.
  const auto json_path = [&](const std::string& name) { return nlohmann::json((files / name).string()).dump(); };
  // The line break in the second name is stored as the two characters \n, so the file is kept only
  // if the search uses the JSON form of the path.
  seed(fmt::format("INSERT INTO action (uuid, action_list_id, type, \"group\", position, settings) VALUES "
                   "('a0', 10, 'play-sound', 'system', 0, '{{\"path\":{}}}'), "
                   "('a1', 10, 'play-sound', 'system', 1, '{{\"path\":{}}}');",
                   json_path("still.wav"), json_path("line\nbreak.wav")));
  struct Case {
    std::filesystem::path path;
    std::string answer;
    bool kept;
  };
  const std::vector<Case> cases = {
      {files / "old.wav", success("true"), false},
      {files / "still.wav", success("false"), true},
      {files / "line\nbreak.wav", success("false"), true},
      {dir / "own.wav", success("false"), true},
      {files / "folder.wav", success("false"), true},
      {files / "link.wav", success("false"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(harness.call("discard_replaced_sound", nlohmann::json{{"path", c.path.string()}}.dump()),
              Answer(c.answer));
    // symlink_status looks at the link itself, where a plain exists on the path would follow it
    // and report on the target.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(c.path)), c.kept);
  }
  // The link was refused, and the file it points to must be untouched as well.
  EXPECT_TRUE(std::filesystem::exists(dir / "target.wav"));
}

// A command whose handle was never put in place is rejected with the handle's name, whichever of
// the runtime's or the services' handles it is.
using MissingHandles = test::DeckFixture;

TEST_F(MissingHandles, ACommandIsRejectedWithTheNameOfTheHandleItLacks) {
  harness.state->manage(std::make_shared<AppRuntime>());
  // The services are held through a pointer to const, so the cast is needed to empty this one
  // handle. The other handles in the table are missing from the bare runtime.
  std::const_pointer_cast<app_services::AppServices>(services)->source_options_service = nullptr;
  struct Case {
    std::string name;
    std::string payload;
    std::string handle;
  };
  // Each payload has the members its command needs, so the rejection is due to the missing handle.
  // The files named need not exist, because no store is there to look for them.
  const std::vector<Case> cases = {
      {"upload_file", R"({"path":"a.png"})", "FileStore"},
      {"upload_sound", R"({"path":"a.wav"})", "FileStore"},
      {"get_iconsets", "{}", "IconsetService"},
      {"get_iconset_svgs", R"({"name":"set"})", "IconsetService"},
      {"browse_plugins", "{}", "MarketplaceService"},
      {"check_iconset_updates", "{}", "MarketplaceService"},
      {"install_package", R"({"packageType":"plugin","packageId":"p"})", "InstallationService"},
      {"remove_package", R"({"packageType":"plugin","packageId":"p"})", "InstallationService"},
      {"get_analytics_id", "{}", "UsageReporter"},
      {"mark_analytics_notice_shown", "{}", "UsageReporter"},
      {"get_plugins", "{}", "PluginService"},
      {"stop_all_plugins", "{}", "PluginService"},
      {"issue_editor_grant", R"({"pluginId":"p"})", "PluginAuth"},
      {"revoke_editor_grant", R"({"sessionId":"s"})", "PluginAuth"},
      {"get_source_options", R"({"group":"g","key":"k","args":{}})", "SourceOptionsService"},
      {"get_hotkey_permission", "{}", "HotkeyService"},
      {"get_hotkey_keyboard", "{}", "HotkeyService"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing handle comes back on the error side of Answer, not as a text with "success":false
    // as an ordinary failure would.
    EXPECT_EQ(harness.call(c.name, c.payload),
              Answer(std::unexpected("command `" + c.name + "` failed: state() called before manage() for " + c.handle)));
  }
}

// A part that a command goes on without leaves out only what the part would do, whether the
// runtime lacks it or was never put in place at all.
TEST_F(MissingHandles, ACommandGoesOnWithoutAPartItDoesNotNeed) {
  struct Case {
    std::string name;
    std::string payload;
    std::string answer;
  };
  // The answers are the same in both rounds: an empty list where there is nothing to ask, and null
  // where there is nothing to do.
  const std::vector<Case> cases = {
      {"get_audio_output_devices", "{}", success("[]")},
      {"respond_to_client_connection", R"({"uuid":"5f0c0f5e-8a5b-4d5f-9a39-0c6f1c2a7e10","approved":true})",
       success("null")},
      {"get_clients", "{}", success("[]")},
      {"reveal_main_window", "{}", "null"},
  };
  // The round without a runtime has to come first: both share one harness, and the runtime stays
  // in place once it has been managed.
  for (const bool runtime : {false, true}) {
    if (runtime) harness.state->manage(std::make_shared<AppRuntime>());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (runtime ? " with an empty runtime" : " without a runtime"));
      EXPECT_EQ(harness.call(c.name, c.payload), Answer(c.answer));
    }
  }
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
