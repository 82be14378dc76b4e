/*
 * Runs FolderFileStore against real folders on disk and compares its answers with the files it
 * leaves behind. The fixture points the store at a data folder inside a temporary one; a test lays
 * out sources with write(), imports, then checks the result with read() or names_in(). Icon
 * references go either to the files folder or through MapIcons, which stands in for the iconset
 * lookup. A reference that yields no icon is a successful empty answer, while a bad copy name, an
 * unusable picked path or an unusable folder is an error.
 */
#include "platform/file_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/log/capture.hpp"
#include "support/zip/zip_reader.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// A lower-case version 4 UUID: the third group starts with 4 and the fourth with 9, one of the
// variant digits 8, 9, a and b. The rejected names further down break these rules one at a time.
const std::string state_uuid = "0b9d5f5e-8a51-4c43-9f5e-2f1d8c7a6b10";

// Iconset icons by "<iconset>/<file>"; names it does not hold resolve to nothing.
class MapIcons final : public domain::IconResolver {
 public:
  // The key joins the two parts with a slash, so iconset "weather" and file "sun.svg" look up
  // "weather/sun.svg". A miss is a successful result holding an empty optional, not an error.
  domain::Result<std::optional<fs::path>> icon_path(std::string_view iconset, std::string_view file) override {
    asked.push_back(std::string(iconset) + "|" + std::string(file));
    const auto found = icons.find(std::string(iconset) + "/" + std::string(file));
    if (found == icons.end()) return std::optional<fs::path>();
    return std::optional<fs::path>(found->second);
  }
  std::map<std::string, fs::path> icons;
  std::vector<std::string> asked;
};

// An ofstream does not create folders, so the parents come first. The stream is a temporary that
// closes at the end of its statement, so the text can be read back as soon as this returns.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as empty text, so comparing with non-empty content also proves that the
// file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Directory iteration has no set order, hence the sort. A missing folder counts as empty, where
// the iterator would throw. Links and subfolders are listed too.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest builds a new fixture for each test, so no files carry over. The store is declared
// last because members initialise in order and it needs data and icons. Neither data nor files is
// created here, which lets a test put something else in their place.
class FileStoreTest : public ::testing::Test {
 protected:
  test::TempDir temp{"korvel-file-store"};
  fs::path data = temp / "data";
  fs::path files = data / "files";
  std::shared_ptr<MapIcons> icons = std::make_shared<MapIcons>();
  FolderFileStore store{data, icons};
};

TEST_F(FileStoreTest, IconReferencesOfTheTwoFormsAreCopiedUnderTheStatesName) {
  write(files / "picked.png", "png bytes");
  write(temp / "sets" / "weather" / "icons" / "sun.svg", "<svg/>");
  // Filled after the store was built; the store sees it because both hold the same resolver. The
  // key leaves out the second "icons" segment of the reference.
  icons->icons["weather/sun.svg"] = temp / "sets" / "weather" / "icons" / "sun.svg";
  struct Case {
    const char* reference;
    std::string answer;
    std::string content;
  };
  // Extra slashes at either end make no difference, and the copy takes its extension from the
  // source.
  const std::vector<Case> cases{
      {"/files/picked.png", "/files/" + state_uuid + ".png", "png bytes"},
      {"files/picked.png/", "/files/" + state_uuid + ".png", "png bytes"},
      {"icons/weather/icons/sun.svg", "/files/" + state_uuid + ".svg", "<svg/>"},
      {"//icons/weather/icons/sun.svg", "/files/" + state_uuid + ".svg", "<svg/>"},
  };
  // All cases share one UUID, so the second .png and the second .svg import meet a copy that is
  // already there and must still succeed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const auto answer = store.import_icon(c.reference, state_uuid);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(read(files / fs::path(c.answer).filename()), c.content);
  }
}

TEST_F(FileStoreTest, AnIconAlreadyInPlaceIsKeptAsItIs) {
  write(files / (state_uuid + ".png"), "mine");
  // Source and destination are the same file here. A copy that emptied its destination first would
  // lose "mine".
  const auto answer = store.import_icon("/files/" + state_uuid + ".png", state_uuid);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, "/files/" + state_uuid + ".png");
  EXPECT_EQ(read(files / (state_uuid + ".png")), "mine");
}

TEST_F(FileStoreTest, ReferencesOutsideTheTwoFormsGiveNoIconAndCopyNothing) {
  support::log::ScopedCapture log;
  write(temp / "secret.txt", "secret");
  write(data / "db.sqlite", "database");
  write(files / "inside.png", "png");
  fs::create_directories(files / "folder.png");
  fs::create_symlink(temp / "secret.txt", files / "link.png");
  struct Case {
    std::string reference;
    bool refused;  // logged as refused, not just missing
  };
  // A wrong shape, a way out of the folder or a symbolic link is refused and logged. A well-formed
  // reference with no regular file behind it, such as files/folder.png, quietly gives no icon.
  const std::vector<Case> cases{
      {"", false},
      {"///", false},
      {(temp / "secret.txt").string(), true},
      {"db.sqlite", true},
      {"files/../db.sqlite", true},
      {"files/../../secret.txt", true},
      {"files/sub/inside.png", true},
      {"files/..", true},
      {"files/link.png", true},
      {"files/missing.png", false},
      {"files/folder.png", false},
      {"icons/weather/sun.svg", true},
      {"icons/weather/icons/missing.svg", false},
      {"http://example.invalid/x.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // The capture lives across the whole loop, so without this an earlier refusal would be counted
    // again.
    log.sink().clear();
    const auto answer = store.import_icon(c.reference, state_uuid);
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer, "");
    EXPECT_EQ(log.find("Icon reference refused", "desktop_lib::adapters::file_store").size(), c.refused ? 1u : 0u);
  }
  EXPECT_EQ(names_in(files), (std::vector<std::string>{"folder.png", "inside.png", "link.png"}));
}

TEST_F(FileStoreTest, TheCopysNameMustBeAVersion4Uuid) {
  write(files / "inside.png", "png");
  // In order: empty, a path, upper case, version 1, variant digit c, and no hyphens. Unlike a bad
  // reference, a bad name is an error even though the source exists.
  for (const char* name : {"", "../escape", "0B9D5F5E-8A51-4C43-9F5E-2F1D8C7A6B10", "0b9d5f5e-8a51-1c43-9f5e-2f1d8c7a6b10",
                           "0b9d5f5e-8a51-4c43-cf5e-2f1d8c7a6b10", "0b9d5f5e8a514c439f5e2f1d8c7a6b10"}) {
    SCOPED_TRACE(name);
    const auto answer = store.import_icon("files/inside.png", name);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), domain::DomainErrorKind::Infrastructure);
  }
  EXPECT_EQ(names_in(files), (std::vector<std::string>{"inside.png"}));
}

TEST_F(FileStoreTest, APickedFileIsCopiedUnderAFreshUuidWithItsExtension) {
  struct Case {
    const char* file_name;
    const char* suffix;  // what follows the uuid
  };
  const std::vector<Case> cases{
      {"photo.jpeg", ".jpeg"}, {"archive.tar.gz", ".gz"}, {"README", ""}, {".hidden", ""}, {"trailing.", "."},
  };
  std::set<std::string> answers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const fs::path source = temp / "picked" / c.file_name;
    write(source, c.file_name);
    const auto answer = store.import_file(source.string());
    ASSERT_TRUE(answer) << answer.error().to_string();
    ASSERT_TRUE(answer->starts_with("/files/"));
    // Dropping the 7 characters of "/files/" leaves a 36-character UUID plus the suffix. Index 14
    // is the version digit: 8 + 1 + 4 + 1 characters come before it.
    const std::string name = answer->substr(7);
    EXPECT_EQ(name.substr(36), c.suffix);
    EXPECT_EQ(name[14], '4');
    EXPECT_EQ(read(files / name), c.file_name);
    answers.insert(*answer);
  }
  EXPECT_EQ(answers.size(), cases.size());
}

TEST(KeptFileName, APickedNameIsKeptAsAProfileArchiveCanCarryIt) {
  struct Case {
    std::string picked;
    std::string stem;
    std::string extension;
  };
  const std::string long_stem(300, 'a');
  // 150 two-byte letters: the cut must not split one.
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
  // Stem and extension share 247 bytes, leaving 8 for " (10000)" and so 255 in all. With ".mp3"
  // the stem gets 243. The accented name is 300 bytes; 247 would fall inside a letter, so it stops
  // at 246. An overlong ending stays in the stem.
  const std::vector<Case> cases{
      {"Door bell.wav", "Door bell", ".wav"},
      {"archive.tar.gz", "archive.tar", ".gz"},
      {".hidden", ".hidden", ""},
      {"README", "README", ""},
      {"C:drum.wav", "C_drum", ".wav"},
      {"back\\slash.ogg", "back_slash", ".ogg"},
      {"a.an-extension-far-too-long", "a.an-extension-far-too-long", ""},
      {long_stem + ".mp3", std::string(247 - 4, 'a'), ".mp3"},
      {accented, accented.substr(0, 246), ""},
  };
  for (const Case& c : cases) {
    const auto [stem, extension] = FolderFileStore::kept_name(c.picked);
    EXPECT_EQ(stem, c.stem) << c.picked;
    EXPECT_EQ(extension, c.extension) << c.picked;
    EXPECT_TRUE(support::zip::is_plain_component(stem + " (10000)" + extension)) << c.picked;
  }
}

// The first copy of a taken name is numbered 2, not 1. Here the plain name and 2 are both taken,
// which gives 3, and the existing files stay untouched.
TEST_F(FileStoreTest, APickedFileKeptUnderItsNameTakesTheFirstFreeCount) {
  write(files / "drum.wav", "old");
  write(files / "drum (2).wav", "older");
  const fs::path source = temp / "picked" / "drum.wav";
  write(source, "new");
  const auto answer = store.import_named_file(source.string(), {});
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, "/files/drum (3).wav");
  EXPECT_EQ(read(files / "drum (3).wav"), "new");
  EXPECT_EQ(read(files / "drum.wav"), "old");
  const std::string missing = (temp / "picked" / "none.wav").string();
  const auto refused = store.import_named_file(missing, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Infrastructure error: file not found: " + missing);
}

// A copy followed piece by piece is told its size before the first byte, then how far it has come,
// up to the whole file; the copy is the file.
TEST_F(FileStoreTest, AFollowedCopyTellsItsSizeFirstAndEndsAtTheWhole) {
  const fs::path source = temp / "picked" / "long.wav";
  std::string content(9 * 1024 * 1024 + 5, 'x');
  // Changes one byte in every 4096 so that a piece written at the wrong place shows up. At 1 MiB,
  // for instance, the step is 256 and 256 % 26 = 22, which gives 'w'.
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('a' + (i / 4096) % 26);
  write(source, content);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  const auto answer = store.import_named_file(source.string(), [&](std::uint64_t copied, std::uint64_t total) {
    told.emplace_back(copied, total);
  });
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(read(files / "long.wav"), content);
  // At least one report must fall between the start and the end, and the amounts must strictly
  // grow, so the final size may not be told twice.
  ASSERT_GE(told.size(), 3U);
  using Told = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(told.front(), Told(0, content.size()));
  EXPECT_EQ(told.back(), Told(content.size(), content.size()));
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].first, told[i - 1].first);
}

TEST_F(FileStoreTest, APickedPathThatIsNoFileIsNotFound) {
  fs::create_directories(temp / "a folder");
  fs::create_symlink(temp / "gone.png", temp / "dangling.png");
  write(temp / "real.png", "png");
  fs::create_symlink(temp / "real.png", temp / "link.png");
  // Opening a FIFO for reading normally waits for a writer, so an import that opened the path
  // before checking its type could hang here.
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {std::string(), (temp / "missing.png").string(), (temp / "a folder").string(),
                                 (temp / "dangling.png").string(), (temp / "fifo").string()}) {
    SCOPED_TRACE(path);
    const auto answer = store.import_file(path);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_string(), "Infrastructure error: file not found: " + path);
  }
  // A link to a file is followed.
  const auto linked = store.import_file((temp / "link.png").string());
  ASSERT_TRUE(linked) << linked.error().to_string();
  EXPECT_EQ(read(files / fs::path(*linked).filename()), "png");
}

TEST_F(FileStoreTest, AFilesFolderThatCannotBeMadeIsAnInfrastructureError) {
  // A plain file takes the place of the data folder, so the files folder cannot be made beneath
  // it. The icon import must report that too, not answer with an empty string as it does for a
  // missing icon.
  write(data, "a file where the data folder should be");
  write(temp / "picked.png", "png");
  const auto picked = store.import_file((temp / "picked.png").string());
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().kind(), domain::DomainErrorKind::Infrastructure);
  const auto icon = store.import_icon("files/picked.png", state_uuid);
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().kind(), domain::DomainErrorKind::Infrastructure);
}

}  // namespace
}  // namespace korvel::platform
