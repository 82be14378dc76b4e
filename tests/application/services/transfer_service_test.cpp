#include "application/services/transfer_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "application/services/transfer_fixture.hpp"
#include "application/transfer/profile_archive.hpp"
#include "domain/kept_files.hpp"
#include "platform/file_store.hpp"
#include "support/log/capture.hpp"
#include "support/zip/zip_reader.hpp"
#include "test_support/zip_fixture.hpp"

namespace korvel::application::services {
namespace {

namespace fs = std::filesystem;
using domain::UsageEventKind;
using test::make_zip;
using test::patch_bytes;
using test::ZipFixtureEntry;
using test_support::read_file;
using test_support::tree;
using test_support::write_file;
using transfer::TransferProfileArchive;

// One deck with a bit of everything an export reads. The press trigger owns list 10, whose if-else
// keeps its branches in lists 11 and 12; the event owns list 14 and the routine list 13. Four
// references lead into the files folder but name only two files: shared.png is the item
// background, the icon of board-a and the icon of state s1, while on.svg belongs to s2. The web
// address and icons/set/x.svg are references that lead elsewhere.
constexpr std::string_view deck_sql = R"sql(
  INSERT INTO profile (id, name) VALUES (1, 'Stüdio "A"');
  INSERT INTO layout (profile_id, rows, cols) VALUES (1, 3, NULL);
  INSERT INTO style (profile_id, spacing, item_background_image, background_image, background_color)
    VALUES (1, 4, '/files/shared.png', 'https://example.invalid/bg.jpg', '#000');
  INSERT INTO board (id, profile_id, uuid, name, icon, auto_return) VALUES
    (1, 1, 'board-a', 'Home', '/files/shared.png', 0), (2, 1, 'board-b', NULL, NULL, 1),
    (3, 1, 'board-c', 'Third', NULL, 0);
  INSERT INTO page (board_id, position) VALUES (1, 0), (3, 1);
  INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0), (2, 2, 1, 2);
  INSERT INTO state (id, uuid, item_id, title) VALUES (1, 's1', 1, 'off'), (2, 's2', 1, 'on'), (3, 's3', 2, NULL);
  INSERT INTO title (state_id, font, title, align, color, size) VALUES (1, 'Sans', 'Mute', 'top', '#fff', 12);
  INSERT INTO icon (id, state_id, position, path, version, color, scale, mode) VALUES
    (1, 1, 0, '/files/shared.png', 3, '#f00', 80, 'fill'), (2, 2, 0, '/files/on.svg', 1, NULL, NULL, NULL),
    (3, 3, 0, 'icons/set/x.svg', 2, NULL, NULL, 'stroke');
  INSERT INTO color (state_id, color) VALUES (2, '#123456');
  INSERT INTO action_list (id) VALUES (10), (11), (12), (13), (14);
  INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 10, 1, 'press');
  INSERT INTO action (id, uuid, action_list_id, type, "group", position, settings, enabled) VALUES
    (1, 'a1', 10, 'if-else', 'system', 0, '{"condition":"x"}', 1),
    (2, 'a2', 11, 'call-routine', 'system', 0, '{"routineUuid":"missing-routine"}', 1),
    (3, 'a3', 12, 'press-key', 'keys', 0, NULL, 0),
    (4, 'a4', 12, 'call-routine', 'system', 1, '{"routineUuid":"present-routine"}', 1),
    (5, 'a5', 10, 'next-state', 'system', 1, NULL, 1),
    (6, 'a6', 14, 'call-routine', 'system', 0, '{"routineUuid":"missing-routine","x":"q\"b\\"}', 1);
  INSERT INTO action_child_list (id, action_id, action_list_id, role) VALUES (1, 1, 11, 'then'), (2, 1, 12, 'else');
  INSERT INTO event (id, action_list_id, item_id, name, enabled, settings) VALUES (1, 14, 2, 'Mic', 0, '{"k":1}');
  INSERT INTO event_source (id, event_id, "group", type, settings) VALUES
    (1, 1, 'obs', 'scene', '{"s":2}'), (2, 1, 'obs', 'mute', NULL);
  INSERT INTO routine (uuid, action_list_id, name) VALUES ('present-routine', 13, 'R');
)sql";

// The profile document of an archive file, read back as a record.
TransferProfileArchive archive_record(const fs::path& archive) {
  // The archive is opened under the fixture's small limits, so this helper suits only archives
  // that an import by the default service would take as well. A failed step gives an empty record
  // after noting the failure, which lets the caller's comparisons go on.
  auto reader = support::zip::ZipReader::open_file(archive, test_support::small_import_limits());
  EXPECT_TRUE(reader) << reader.error().message;
  if (!reader) return {};
  auto text = reader->read_to_string(reader->locate("profile.json").value());
  auto record = transfer::read_profile(text.value());
  EXPECT_TRUE(record) << record.error();
  return record ? *record : TransferProfileArchive{};
}

// The record with every "/files/" reference replaced by the bytes of the file it names.
TransferProfileArchive with_file_contents(TransferProfileArchive archive, const fs::path& files_dir) {
  // The first seven characters are the "/files/" prefix, so "/files/on.svg" reads on.svg from the
  // folder. References of another form stay as they are. The "bytes:" mark keeps file contents
  // from being mistaken for a reference.
  auto resolve = [&](std::optional<std::string>& reference) {
    if (reference && reference->starts_with("/files/")) {
      reference = "bytes:" + read_file(files_dir / reference->substr(7));
    }
  };
  if (archive.style) {
    resolve(archive.style->item_background_image);
    resolve(archive.style->background_image);
  }
  for (auto& board : archive.boards) {
    resolve(board.icon);
    for (auto& item : board.items) {
      for (auto& state : item.states) {
        if (state.icon) {
          // The path of an icon is a plain string, while the resolver works on optional ones, so
          // it goes through a temporary and is written back.
          std::optional<std::string> path = state.icon->path;
          resolve(path);
          state.icon->path = *path;
        }
      }
    }
  }
  return archive;
}

// Gives the tests below the fixture's database, folders and service under a suite name of their
// own.
class TransferServiceTest : public test_support::TransferDb {};

// The round trip is checked by exporting twice: once from the seeded rows and once from the
// imported ones. If both archives describe the same profile, then neither direction lost anything
// the document can hold. Single values of the first archive are checked as well, because a field
// dropped by the export would be absent from both and compare equal.
TEST_F(TransferServiceTest, ExportThenImportGivesTheSameProfileWithFreshIdsAndCopiedFiles) {
  seed(deck_sql);
  write_file(files_dir / "shared.png", std::string("\x89PNG shared", 11));
  write_file(files_dir / "on.svg", "<svg/>");

  // Neither out nor nested exists yet, so this also shows that an export creates the folders above
  // its target.
  const fs::path first = dir / "out" / "nested" / "deck.korvel";
  ASSERT_TRUE(export_profile(1, first));
  auto imported = import_profile(first);
  ASSERT_TRUE(imported) << imported.error().to_string();
  // The uuid is named by two actions, a2 in a branch and a6 in the event, yet is listed once. The
  // routine that a4 calls exists and so is left out.
  EXPECT_EQ(imported->missing_routine_uuids, std::vector<std::string>{"missing-routine"});
  // Board ids are fresh after an import, so the expected home board is looked up by its uuid
  // within the new profile. It is board-a, whose page has position 0 while that of board-c has
  // position 1.
  auto home = rows_of<std::int32_t>("SELECT id FROM board WHERE profile_id = " + std::to_string(imported->profile_id) +
                                    " AND uuid = 'board-a'");
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(imported->home_board_id, std::get<0>(home[0]));

  const fs::path second = dir / "again.korvel";
  ASSERT_TRUE(export_profile(imported->profile_id, second));
  const TransferProfileArchive original = archive_record(first);
  TransferProfileArchive copy = archive_record(second);
  // Imported beside the profile it came from, it keeps the archive's name: the window tells them apart.
  EXPECT_EQ(copy.name, original.name);
  // The references themselves differ, since the import gives its copies new names, so both records
  // are compared with the file contents put in their place.
  EXPECT_EQ(with_file_contents(copy, files_dir), with_file_contents(original, files_dir));

  // What the export took from the rows.
  ASSERT_EQ(original.boards.size(), 3u);
  EXPECT_EQ(original.name, "Stüdio \"A\"");
  EXPECT_EQ(original.layout, (transfer::TransferLayout{.rows = 3, .cols = std::nullopt}));
  EXPECT_EQ(original.style->background_image, "https://example.invalid/bg.jpg");
  // The second board has no page row, which has to arrive as an absent page and not as one at
  // position 0.
  EXPECT_EQ(original.boards[1].page, std::nullopt);
  EXPECT_TRUE(original.boards[1].auto_return);
  EXPECT_EQ(original.boards[2].page, transfer::TransferPage{1});
  const auto& states = original.boards[0].items[0].states;
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].title->align, domain::TextAlign::Top);
  EXPECT_EQ(states[0].icon->mode, "fill");
  EXPECT_EQ(states[1].color->value, "#123456");
  // The if-else has position 0 in its list, so it comes first; its children are keyed by role, and
  // the disabled press-key action leads the "else" list.
  const auto& branch = original.boards[0].items[0].triggers[0].actions[0];
  EXPECT_EQ(branch.type, "if-else");
  ASSERT_EQ(branch.children.size(), 2u);
  EXPECT_EQ(branch.children.at("else").size(), 2u);
  EXPECT_FALSE(branch.children.at("else")[0].enabled);
  const auto& event = original.boards[1].items[0].events[0];
  EXPECT_FALSE(event.enabled);
  EXPECT_EQ(event.subscriptions.size(), 2u);
  EXPECT_EQ(event.subscriptions[0].kind, "scene");
  // Settings are compared as text: the quote and the backslash inside the value must come through
  // with their escapes unchanged.
  EXPECT_EQ(event.actions[0].settings, R"({"routineUuid":"missing-routine","x":"q\"b\\"})");
  EXPECT_EQ(original.boards[1].items[0].states[0].icon->path, "icons/set/x.svg");

  // Every reference got a file of its own under a fresh name; the archive's names are not reused.
  EXPECT_NE(copy.boards[0].icon, original.boards[0].icon);
  EXPECT_NE(copy.style->item_background_image, copy.boards[0].icon);
  // The two seeded files plus one copy for each of the four references: three copies of shared.png
  // and one of on.svg.
  EXPECT_EQ(tree(files_dir).size(), 2u + 4u);
  // The seeded icons had versions 3, 1 and 2. An imported icon starts again at 1, whichever kind
  // of path it has.
  auto versions = rows_of<std::int64_t>(
      "SELECT icon.version FROM icon JOIN state ON state.id = icon.state_id JOIN item ON item.id = state.item_id "
      "JOIN board ON board.id = item.board_id WHERE board.profile_id = " + std::to_string(imported->profile_id));
  EXPECT_EQ(versions, (std::vector<std::tuple<std::int64_t>>{{1}, {1}, {1}}));
  // Six seeded actions and six imported ones, with those in child lists and in the event included.
  EXPECT_EQ(count("action"), 12);
  EXPECT_FALSE(fs::exists(data_dir / import_staging_folder));
  // One entry for each operation that succeeded, in the order they ran; the archive reads in
  // between leave no trace here.
  EXPECT_EQ(usage->kinds(), (std::vector<UsageEventKind>{UsageEventKind::ProfileExported,
                                                         UsageEventKind::ProfileImported,
                                                         UsageEventKind::ProfileExported}));
}

// Pins the archive down to its header fields, which would otherwise be free to vary with the clock
// or the machine. An empty profile is enough, since it still gives both documents.
TEST_F(TransferServiceTest, ArchiveEntriesCarryFixedSettingsAndTheGoldenDocuments) {
  seed("INSERT INTO profile (id, name) VALUES (1, 'Empty');");
  const fs::path target = dir / "empty.korvel";
  ASSERT_TRUE(export_profile(1, target));

  int code = 0;
  // The consistency flag makes libzip compare the local headers with the central directory and
  // refuse the archive when they disagree, a stricter check than a plain open.
  zip_t* archive = zip_open(target.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  ASSERT_NE(archive, nullptr) << code;
  ASSERT_EQ(zip_get_num_entries(archive, 0), 2);
  const char* expected_names[] = {"manifest.json", "profile.json"};
  // The index matters as well as the name: the manifest has to come first and the profile document
  // second.
  for (zip_uint64_t i = 0; i < 2; ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
    EXPECT_STREQ(stat.name, expected_names[i]);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &system, &attributes), 0);
    EXPECT_EQ(system, ZIP_OPSYS_UNIX);
    // For entries marked as Unix, the upper 16 bits hold the file mode. Octal 0100644 is a regular
    // file that its owner may write and others may only read.
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  // Closes the archive without writing anything back, so the bytes read next are those the export
  // left.
  zip_discard(archive);

  // Every central directory record: made by a Unix host in format version 4.6, at 00:00, 1980-01-01.
  const std::string bytes = read_file(target);
  int records = 0;
  // Looks for the signature that starts a central directory record and reads fields at fixed
  // offsets from it. At offset 4 the bytes 2e 03 are version 46, meaning 4.6, and host 3, Unix. At
  // offset 12 come a time of 0 and the date 0x0021, which is day 1, month 1 and year 0 counted
  // from 1980.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    EXPECT_EQ(bytes.substr(at + 4, 2), std::string("\x2e\x03", 2));
    // The length is passed because the expected bytes contain zeros, at which a plain string
    // literal would end.
    EXPECT_EQ(bytes.substr(at + 12, 4), std::string("\x00\x00\x21\x00", 4));
    ++records;
  }
  // Without this count the loop would pass on an archive in which it found no record at all.
  EXPECT_EQ(records, 2);

  auto reader = support::zip::ZipReader::open_file(target, test_support::small_import_limits());
  ASSERT_TRUE(reader);
  // The documents are compared character for character, so indentation, field order, explicit
  // nulls and the absence of a final newline are all part of what is fixed here.
  EXPECT_EQ(reader->read_to_string(0).value(), "{\n  \"format\": \"korvel-profile\",\n  \"version\": 1\n}");
  EXPECT_EQ(reader->read_to_string(1).value(),
            "{\n  \"name\": \"Empty\",\n  \"layout\": null,\n  \"style\": null,\n  \"boards\": []\n}");
}

// Each profile but the first is seeded to fail its export for a reason of its own; the first is
// the one that can succeed. The folder of the target is compared after each attempt, which also
// catches temporary files left next to it.
TEST_F(TransferServiceTest, FailedExportsKeepTheOldFileAndLeaveNothingBehind) {
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (1, 'P'), (2, 'Q'), (3, 'R'), (4, 'S'), (5, 'T'), (6, 'U'), (7, 'V');
    INSERT INTO board (id, profile_id, uuid, icon) VALUES
      (1, 2, 'b', '/files/gone.png'), (2, 3, 'c', '/files/../data/x.png'), (3, 4, 'd', '/files/link.png'),
      (4, 5, 'e', '/files/big.png'), (5, 6, 'f1', '/files/p1.png'), (6, 6, 'f2', '/files/p2.png'),
      (7, 6, 'f3', '/files/p3.png');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7)
    INSERT INTO board (profile_id, uuid, icon) SELECT 7, 'g' || i, '/files/i' || i || '.png' FROM n;
  )sql");
  // An archive its import would refuse is not written: a file over one entry's limit, files past the
  // total, more files than entries (the fixture's limits: 512 KiB, 1 MiB, 8 entries).
  write_file(files_dir / "big.png", std::string(600 * 1024, 'b'));
  // Three files of 400 KiB each stay under the 512 KiB for one file, but together they make
  // 1,228,800 bytes against a total of 1,048,576.
  for (const char* name : {"p1.png", "p2.png", "p3.png"}) write_file(files_dir / name, std::string(400 * 1024, 'p'));
  // Seven tiny files: with the manifest and the profile document that would make 9 entries, one
  // over the limit of 8.
  for (int i = 1; i <= 7; ++i) write_file(files_dir / ("i" + std::to_string(i) + ".png"), "icon");
  write_file(dir / "outside.png", "secret");
  fs::create_directories(files_dir);
  // The name looks like an ordinary file of the folder, and only following the link shows that its
  // contents lie outside.
  fs::create_symlink(dir / "outside.png", files_dir / "link.png");
  const fs::path target = dir / "out" / "old.korvel";
  // An archive that already exists at the target is what a failed export must leave untouched.
  write_file(target, "old archive");
  fs::create_directories(dir / "out" / "folder.korvel");

  struct Case {
    const char* label;
    std::int32_t profile;
    fs::path path;
    std::string error;
  };
  // Sizes in the messages are decimal and rounded: 600 KiB is 614,400 bytes, shown as 614 KB, and
  // the limit of 524,288 bytes is shown as 524 KB. The limit of 6 files is the 8 entries less the
  // two documents.
  const std::vector<Case> cases = {
      {"unknown profile", 99, target, "Profile not found: 99"},
      {"missing asset file", 2, target, "Infrastructure error: Missing asset file: /files/gone.png"},
      {"reference leaving the files folder", 3, target, "Unsupported asset path: /files/../data/x.png"},
      {"link out of the files folder", 4, target, "Unsupported asset path: /files/link.png"},
      {"target is a folder", 1, dir / "out" / "folder.korvel", "Infrastructure error: Is a directory"},
      {"a file over one entry's limit", 5, target,
       "Infrastructure error: “big.png” is 614 KB, larger than the 524 KB that Korvel keeps of one file: "
       "no profile archive can carry it"},
      {"files past the total", 6, target,
       "Infrastructure error: the profile's files come to 1.2 MB, more than the 1 MB that one profile archive may hold"},
      {"more files than entries", 7, target,
       "Infrastructure error: the profile uses 7 files, more than the 6 that one profile archive may hold"},
  };
  // Taken once, before the first case, so that a change made by one case would show in the later
  // ones too.
  const auto before = tree(dir / "out");
  for (const Case& c : cases) {
    auto exported = export_profile(c.profile, c.path);
    ASSERT_FALSE(exported) << c.label;
    EXPECT_EQ(exported.error().to_string(), c.error) << c.label;
    EXPECT_EQ(tree(dir / "out"), before) << c.label;
  }
  // A file that is there but is a folder counts as missing too.
  fs::remove(files_dir / "link.png");
  // With a folder of that name in place the path exists, so a check for mere existence would go on
  // to read it.
  fs::create_directories(files_dir / "gone.png");
  auto exported = export_profile(2, target);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().to_string(), "Infrastructure error: Missing asset file: /files/gone.png");
  EXPECT_EQ(read_file(target), "old archive");
  // Failed exports must not be counted as usage, so the list is still empty after all the attempts
  // so far.
  EXPECT_TRUE(usage->kinds().empty());

  // The same target is then replaced by an export that works. The number of entries stays the
  // same, so nothing but the archive itself was added.
  ASSERT_TRUE(export_profile(1, target));
  EXPECT_NE(read_file(target), "old archive");
  EXPECT_EQ(tree(dir / "out").size(), before.size());
}

// A minimal profile document with `boards` as its boards.
std::string profile_with(const std::string& boards) { return R"({"name":"In","boards":[)" + boards + "]}"; }

// A manifest that an import accepts, for archives whose fault is meant to lie elsewhere or that
// have none.
const std::string good_manifest = R"({"format":"korvel-profile","version":1})";

// The text in rest goes in after the items and has to bring its own leading comma, as in
// ,"icon":"/files/i.png". Nothing is escaped, so a uuid with a quote in it would break the
// document.
std::string board_json(const std::string& uuid, const std::string& rest = "") {
  return R"({"uuid":")" + uuid + R"(","items":[])" + rest + "}";
}

// A WAV file of `bytes` bytes in all whose samples are all `sample`: silence for 8-bit samples of
// 0x80 and for 16-bit samples of 0.
std::string wav_of(std::uint64_t bytes, std::uint16_t bits, char sample) {
  // These write numbers with the lowest byte first, as WAV headers need, whatever the byte order
  // of the machine.
  const auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Bytes for one sample of both channels: 2 * 16 / 8 = 4 for 16-bit sound and 2 for 8-bit. The
  // byte rate in the header follows from it, 44100 * 4 = 176,400 for 16-bit.
  const std::uint16_t block = 2 * bits / 8;
  // The header takes 44 bytes, so the data chunk declares the total less 44 and the RIFF chunk the
  // total less its own first 8. The total must therefore be at least 44, or these subtractions
  // would wrap around.
  std::string out = "RIFF" + u32(static_cast<std::uint32_t>(bytes - 8)) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                    u32(44100) + u32(44100U * block) + u16(block) + u16(bits) + "data" +
                    u32(static_cast<std::uint32_t>(bytes - 44));
  // Fills up to the exact size asked for, so that the file is as long as its header declares.
  out.resize(bytes, sample);
  return out;
}

// Whatever the user can keep, at the largest the program lets it be, comes back from its export:
// picked, exported, and imported again into an empty data folder. One byte more is refused at the
// pick, with its size and the limit.
TEST_F(TransferServiceTest, TheLargestThingsAUserCanKeepComeBackFromTheirExport) {
  // The fixture's service stops at 512 KiB for one file, so this test replaces it with one that
  // uses the limits of the program itself.
  service = make_service(std::make_shared<const persistence::transactions::WriterTransferTransactions>(handles->writer),
                         std::make_shared<const platform::LocalProfileArchiveFiles>(), profile_import_limits());
  // Files enter the folder through the same store that picks use, so the size check on picking and
  // the limits of the archive are tested against each other.
  platform::FolderFileStore picker(data_dir, nullptr);
  constexpr std::uint64_t limit = domain::max_kept_file_bytes;
  const auto picked_sound = [&](const std::string& name, const std::string& bytes) {
    write_file(dir / "picked" / name, bytes);
    auto stored = picker.import_named_file((dir / "picked" / name).string(), {});
    EXPECT_TRUE(stored) << stored.error().to_string();
    // Turns the returned reference into a full path by cutting the seven characters of "/files/",
    // because the play-sound action below stores the path of the file. Pictures keep the reference
    // as it is.
    return stored ? (files_dir / stored->substr(7)).string() : std::string();
  };
  const auto picked_picture = [&](const std::string& name, const std::string& bytes) {
    write_file(dir / "picked" / name, bytes);
    auto stored = picker.import_file((dir / "picked" / name).string());
    EXPECT_TRUE(stored) << stored.error().to_string();
    return stored.value_or("");
  };
  // Builds a board, an item, a press trigger and a play-sound action around one sound. The
  // profile's number serves as the id of the board, the item and the action list, so it must be
  // unused in all three tables. The JSON library writes the path, which quotes and escapes it.
  const auto sound_item = [](int profile, const std::string& path) {
    const std::string id = std::to_string(profile);
    return "INSERT INTO board (id, profile_id, uuid) VALUES (" + id + ", " + id + ", 'b" + id + "');" +
           "INSERT INTO item (id, board_id, row, col) VALUES (" + id + ", " + id + ", 0, 0);" +
           "INSERT INTO action_list (id) VALUES (" + id + ");" +
           "INSERT INTO trigger (action_list_id, item_id, type) VALUES (" + id + ", " + id + ", 'press');" +
           "INSERT INTO action (uuid, action_list_id, type, \"group\", position, settings, enabled) VALUES ('a" + id +
           "', " + id + ", 'play-sound', 'system', 0, '{\"path\":" + nlohmann::json(path).dump() + "}', 1);";
  };
  // The keep function does more than return SQL: it also puts the files in place, so it must be
  // called after the files folder has been cleared for the case.
  struct Case {
    const char* label;
    std::function<std::string(int profile)> keep;  // what the profile holds, as SQL
    std::size_t files;                              // the files its archive carries
  };
  const std::vector<Case> cases = {
      {"a sound at the limit made of silence",
       [&](int p) { return sound_item(p, picked_sound("quiet.wav", wav_of(limit, 8, '\x80'))); }, 1},
      {"a sound at the limit made of zeros",
       [&](int p) { return sound_item(p, picked_sound("zeros.wav", wav_of(limit, 16, '\0'))); }, 1},
      {"icons, one of them at the limit",
       [&](int p) {
         // The board gets a picture of exactly the largest size and the state a tiny one, so a
         // full-size file has to travel together with another.
         const std::string id = std::to_string(p);
         return "INSERT INTO board (id, profile_id, uuid, icon) VALUES (" + id + ", " + id + ", 'b" + id + "', '" +
                picked_picture("white.bmp", std::string(limit, '\xff')) + "');" +
                "INSERT INTO item (id, board_id, row, col) VALUES (" + id + ", " + id + ", 0, 0);" +
                "INSERT INTO state (id, uuid, item_id) VALUES (" + id + ", 's" + id + "', " + id + ");" +
                "INSERT INTO icon (state_id, position, path, version) VALUES (" + id + ", 0, '" +
                picked_picture("dot.svg", "<svg/>") + "', 1);";
       },
       2},
      {"the largest deck: an icon of its own on every item, as many as an archive has entries",
       [&](int p) {
         // Two entries go to the manifest and the profile document, so 10,000 entries leave 9,998
         // icons. Each file holds its own number as text, which makes the contents all different
         // and a mixed-up or lost file visible.
         const std::uint64_t icons = domain::max_archive_entries - 2;
         for (std::uint64_t i = 0; i < icons; ++i) write_file(files_dir / fmt::format("i{}.png", i), std::to_string(i));
         const std::string id = std::to_string(p);
         // Item ids start at 1,000,000 so that the statements after it can pick out just these
         // rows by id. States reuse the item ids, and taking the million off again gives the
         // number in the file name. Rows and columns come from the same number: the last one,
         // 9,997, lands in row 99 and column 97.
         return "INSERT INTO board (id, profile_id, uuid) VALUES (" + id + ", " + id + ", 'b" + id + "');" +
                fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                            "INSERT INTO item (id, board_id, row, col) SELECT 1000000 + i, {}, i / 100, i % 100 FROM n;",
                            icons - 1, p) +
                "INSERT INTO state (id, uuid, item_id) SELECT id, 's' || id, id FROM item WHERE id >= 1000000;"
                "INSERT INTO icon (state_id, position, path, version) "
                "SELECT id, 0, '/files/i' || (id - 1000000) || '.png', 1 FROM item WHERE id >= 1000000;";
       },
       domain::max_archive_entries - 2},
  };
  // Ids clear of those the imports take.
  int profile = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    profile += 100;
    // The folder is emptied first so that it ends up holding the files of this case alone; the
    // comparison further down takes everything in it as what the profile kept.
    fs::remove_all(files_dir);
    seed("INSERT INTO profile (id, name) VALUES (" + std::to_string(profile) + ", 'P');" + c.keep(profile));
    const fs::path archive = dir / "out" / (std::to_string(profile) + ".korvelprofile");
    auto exported = export_profile(profile, archive);
    ASSERT_TRUE(exported) << exported.error().to_string();
    // The database stays the same, but the files go to a data folder that does not exist yet, as
    // on a computer where the program has not kept any.
    const fs::path empty = dir / ("empty" + std::to_string(profile));
    auto imported = pools.run(service->import_profile(archive.string(), empty));
    ASSERT_TRUE(imported) << imported.error().to_string();
    // The same files, byte for byte, under names of the importing folder.
    const auto contents = [](const fs::path& folder) {
      // Names change on import, so only contents can be compared. A multiset also counts equal
      // files, where a set would merge them.
      std::multiset<std::string> all;
      for (const auto& entry : fs::directory_iterator(folder)) {
        // The size is known beforehand, so the buffer is allocated once and filled with a single
        // read, which counts for files of 64 MiB.
        std::string bytes(fs::file_size(entry.path()), '\0');
        std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        all.insert(std::move(bytes));
      }
      return all;
    };
    const std::multiset<std::string> kept = contents(files_dir);
    const std::multiset<std::string> back = contents(empty / "files");
    EXPECT_EQ(back.size(), c.files);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both sides on a mismatch, and
    // these hold whole files.
    EXPECT_TRUE(back == kept);
  }

  // One entry more than the largest deck's archive is refused, and nothing of it is kept.
  std::vector<ZipFixtureEntry> entries{{"manifest.json", good_manifest}, {"profile.json", profile_with("")}};
  // The loop adds 9,999 files, one fewer than the limit, which with the two documents makes 10,001
  // entries.
  for (std::uint64_t i = 0; i + 1 < domain::max_archive_entries; ++i) entries.push_back({fmt::format("assets/files/{}.png", i), "x"});
  write_file(dir / "many.korvelprofile", make_zip(entries));
  auto many = pools.run(service->import_profile((dir / "many.korvelprofile").string(), dir / "many"));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().to_string(),
            "Infrastructure error: the archive holds more than 10000 files, more than one profile archive may hold");
  // Holds if the folder was never created as well as if it was left empty.
  EXPECT_TRUE(tree(dir / "many").empty());

  // One byte more is refused where it is picked, and nothing of it is copied.
  fs::remove_all(files_dir);
  for (const char* name : {"louder.wav", "larger.png"}) {
    write_file(dir / "picked" / name, "");
    // Resizing gives a file of the wanted length without writing 64 MiB. The contents do not
    // matter, since the size alone must get it refused.
    fs::resize_file(dir / "picked" / name, limit + 1);
  }
  const std::string over = " is 67,108,865 bytes, larger than the 67,108,864 bytes that Korvel keeps of one file";
  auto sound = picker.import_named_file((dir / "picked" / "louder.wav").string(), {});
  ASSERT_FALSE(sound);
  EXPECT_EQ(sound.error().to_string(), "Infrastructure error: “louder.wav”" + over);
  auto picture = picker.import_file((dir / "picked" / "larger.png").string());
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error().to_string(), "Infrastructure error: “larger.png”" + over);
  // A refused pick may or may not have created the folder, and either is fine as long as no file
  // is in it.
  EXPECT_TRUE(!fs::exists(files_dir) || fs::is_empty(files_dir));
}

// The answer keeps the reader's text; the log names the archive and the document the text's line
// and column are of.
TEST_F(TransferServiceTest, AnUnreadableDocumentIsNamedInTheLog) {
  // Has to be in place before the import runs, since it is what collects the log lines looked up
  // below.
  support::log::ScopedCapture capture;
  write_file(dir / "in.zip", make_zip({{"manifest.json", good_manifest}, {"profile.json", "{1: 2}"}}));
  auto imported = import_profile(dir / "in.zip");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().to_string(), "Infrastructure error: key must be a string at line 1 column 2");
  const auto logged = capture.find("A document of a profile archive cannot be read");
  // Exactly one line: a second one for the same failure would also fail the test.
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_EQ(logged[0].field("archive"), (dir / "in.zip").string());
  EXPECT_EQ(logged[0].field("entry"), "profile.json");
  EXPECT_EQ(logged[0].field("error"), "key must be a string at line 1 column 2");
}

// Each case is an archive that must be refused with a set message. Afterwards the rows, the files
// folder, the rest of the temporary directory and the staging folder are checked, so a case fails
// even if the right message comes after something was written.
TEST_F(TransferServiceTest, HostileArchivesChangeNothing) {
  seed(R"sql(INSERT INTO profile (id, name) VALUES (1, 'Mine');)sql");
  write_file(files_dir / "kept.png", "kept");
  // A staging folder left over from an earlier run is there when the first case starts. The check
  // after each case expects no such folder, so the leftovers have to go as well.
  write_file(data_dir / import_staging_folder / "crashed" / "left.bin", "left by a crash");

  // Four MiB of zeros compress to very little, so the archive stays small while the unpacked entry
  // is eight times the limit for one file.
  const std::string zeros(4 * 1024 * 1024, '\0');
  struct Case {
    const char* label;
    std::function<std::string()> archive;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"parent step in a name",
       [] {
         // The archive does carry an entry that matches the reference exactly, so the refusal
         // cannot come from the file being absent; it has to come from the form of the reference.
         return make_zip({{"manifest.json", good_manifest},
                          {"profile.json", profile_with(board_json("b", R"(,"icon":"/files/../escape.png")"))},
                          {"assets/files/../escape.png", "x"},
                          {"../escape.png", "x"}});
       },
       "Unsupported asset path: /files/../escape.png"},
      {"absolute name",
       [] {
         // Once "/files/" is cut off, "/tmp/abs.png" is left. Appending an absolute path to a
         // folder with the filesystem library drops the folder, so such a name would lead straight
         // to /tmp.
         return make_zip({{"manifest.json", good_manifest},
                          {"profile.json", profile_with(board_json("b", R"(,"icon":"/files//tmp/abs.png")"))},
                          {"assets/files//tmp/abs.png", "x"},
                          {"/tmp/abs.png", "x"}});
       },
       "Unsupported asset path: /files//tmp/abs.png"},
      {"too many entries",
       [] {
         // Two documents and seven files make 9 entries, one above the fixture's 8.
         std::vector<ZipFixtureEntry> entries{{"manifest.json", good_manifest}, {"profile.json", profile_with("")}};
         for (int i = 0; i < 7; ++i) {
           entries.push_back({"assets/files/" + std::to_string(i) + ".png", "x"});
         }
         return make_zip(entries);
       },
       "Infrastructure error: the archive holds more than 8 files, more than one profile archive may hold"},
      {"deflate bomb",
       [&] {
         return make_zip({{"manifest.json", good_manifest},
                          {"profile.json", profile_with("")},
                          {"assets/files/bomb.png", zeros}});
       },
       "Infrastructure error: “bomb.png” in the archive is larger than the 524 KB that Korvel keeps of one file"},
      {"deflate bomb that claims 1000 bytes",
       [&] {
         // Here the headers promise 1000 bytes, so a check of the declared size would let the
         // entry pass. Only counting the bytes as they are unpacked finds the limit exceeded.
         return test::understate_sizes(make_zip({{"manifest.json", good_manifest},
                                                 {"profile.json", profile_with("")},
                                                 {"assets/files/bomb.png", zeros}}),
                                       1000);
       },
       "Infrastructure error: “bomb.png” in the archive is larger than the 524 KB that Korvel keeps of one file"},
      {"entries that claim little and pass the total together",
       [&] {
         // Each part is 400 KiB and so within the limit for one file, and the declared sizes add
         // up to a few thousand bytes. The real ones reach 1,228,800, over the total of 1,048,576,
         // with the third part.
         const std::string part(400 * 1024, '\0');
         return test::understate_sizes(make_zip({{"manifest.json", good_manifest},
                                                 {"profile.json", profile_with("")},
                                                 {"assets/files/a.wav", part},
                                                 {"assets/files/b.wav", part},
                                                 {"assets/files/c.wav", part}}),
                                       1000, "assets/");
       },
       "Infrastructure error: the files in the archive come to more than the 1 MB that one profile archive may hold"},
      {"overlapping entries",
       [] {
         return test::overlap_entries(make_zip({{"manifest.json", good_manifest},
                                                {"profile.json", profile_with("")},
                                                {"assets/files/a.png", "1"}}));
       },
       "Infrastructure error: Zip archive inconsistent"},
      {"repeated name",
       [] {
         // Renames the second entry by patching the bytes of a finished archive. Both names have
         // five characters, so lengths and offsets in the headers stay right and the repeated name
         // is the only thing wrong.
         return patch_bytes(make_zip({{"manifest.json", good_manifest},
                                      {"profile.json", profile_with("")},
                                      {"assets/files/a.png", "1"},
                                      {"assets/files/b.png", "2"}}),
                            "b.png", "a.png");
       },
       "Infrastructure error: Zip archive inconsistent"},
      {"not a zip", [] { return std::string("PK but not really an archive"); },
       "Infrastructure error: Not a zip archive"},
      {"no manifest", [] { return make_zip({{"profile.json", profile_with("")}}); },
       "Infrastructure error: specified file not found in archive"},
      {"wrong version",
       [] {
         // Format and structure are right and only the version is one higher than the one
         // accepted, so this is told apart from a manifest that cannot be read.
         return make_zip({{"manifest.json", R"({"format":"korvel-profile","version":2})"},
                          {"profile.json", profile_with("")}});
       },
       "Unsupported archive format"},
      {"manifest not readable",
       [] { return make_zip({{"manifest.json", "{\"format\":1}"}, {"profile.json", profile_with("")}}); },
       "Infrastructure error: invalid type: integer `1`, expected a string at line 1 column 11"},
      {"missing asset",
       [] {
         // The board refers to a file that the archive does not carry. For icons this ends the
         // import, while a sound path without its file is kept as it is, as a later test shows.
         return make_zip({{"manifest.json", good_manifest},
                          {"profile.json", profile_with(board_json("b", R"(,"icon":"/files/gone.png")"))}});
       },
       "Infrastructure error: Missing asset in archive: /files/gone.png"},
      {"duplicate board uuid",
       [] {
         return make_zip({{"manifest.json", good_manifest},
                          {"profile.json", profile_with(board_json("b") + "," + board_json("b"))}});
       },
       "Infrastructure error: Duplicate board uuid in archive: b"},
      {"page at the last position",
       [] {
         // 2147483647 is the largest 32-bit signed integer, so a page placed after this one would
         // have no position left to take.
         return make_zip({{"manifest.json", good_manifest},
                          {"profile.json", profile_with(board_json("b", R"(,"page":{"position":2147483647})"))}});
       },
       "Infrastructure error: Page position 2147483647 in archive leaves no room for another page"},
      {"bad trigger type after assets were staged",
       [] {
         // The type is spelled "Press" where "press" is known. The icon before it is in order and
         // its file is present, so the failure comes when there are already staged files to clear
         // away.
         return make_zip(
             {{"manifest.json", good_manifest},
              {"profile.json",
               profile_with(R"({"uuid":"b","icon":"/files/i.png","items":[{"row":0,"col":0,"states":[],)"
                            R"("triggers":[{"type":"Press","actions":[]}],"events":[]}]})")},
              {"assets/files/i.png", "icon"}});
       },
       "Invalid item state: unknown TriggerType: 'Press'"},
  };
  const auto files_before = tree(files_dir);
  // Everything in the temporary folder but the database, whose files change with every transaction,
  // and the staging folder, which the table checks on its own.
  auto outside_database = [&] {
    // Lists the whole temporary directory and then drops the database side and in.zip, which is
    // rewritten for each case. What remains under data is the files folder; a file that escaped to
    // a parent folder would show up beside it.
    auto all = tree(dir.path());
    std::erase_if(all, [](const auto& entry) {
      const std::string& name = entry.first;
      return (name.starts_with("data/") && !name.starts_with("data/files")) || name == "in.zip";
    });
    return all;
  };
  for (const Case& c : cases) {
    write_file(dir / "in.zip", c.archive());
    // Taken after the archive is written and before the import, so a difference can only come from
    // the import itself.
    const auto outside_before = outside_database();
    auto imported = import_profile(dir / "in.zip");
    ASSERT_FALSE(imported) << c.label;
    EXPECT_EQ(imported.error().to_string(), c.error) << c.label;
    // The one profile is the seeded one. Boards and action lists are counted too, since rows of
    // theirs could be left behind even when no profile row is.
    EXPECT_EQ(count("profile"), 1) << c.label;
    EXPECT_EQ(count("board"), 0) << c.label;
    EXPECT_EQ(count("action_list"), 0) << c.label;
    EXPECT_EQ(tree(files_dir), files_before) << c.label;
    EXPECT_FALSE(fs::exists(data_dir / import_staging_folder)) << c.label;
    EXPECT_EQ(outside_database(), outside_before) << c.label;
  }
  EXPECT_TRUE(usage->kinds().empty());
}

// Runs the import's rows like the real transaction, then fails as a refused commit would.
class FailingCommit final : public domain::TransferTransactions {
 public:
  // Takes a writer of its own, made from the same one the fixture uses, so its writes reach the
  // same database as the test's queries.
  explicit FailingCommit(persistence::DbWriter writer) : writer_(std::move(writer)) {}
  domain::Result<void> read_snapshot(domain::DbConnection& db,
                                     const std::function<domain::Result<void>(domain::DbConnection&)>& read) const override {
    // Hands the connection straight to the reader. Only imports have their ending changed by this
    // class.
    return read(db);
  }
  domain::Result<domain::ImportedProfile> import_profile(
      const std::function<domain::Result<domain::ImportedProfile>(domain::DbConnection&)>& write) const override {
    return writer_.write([&](domain::DbConnection& db) -> domain::Result<domain::ImportedProfile> {
      auto written = write(db);
      // An error from the import's own work is passed on as it is, so the made-up one appears only
      // where the rows were written without trouble.
      if (!written) return written;
      // Returning an error from within the write makes the whole write fail after its statements
      // have run. The tests then count on finding none of its rows.
      return std::unexpected(domain::DomainError::infrastructure("database is locked"));
    });
  }

 private:
  persistence::DbWriter writer_;
};

// Files cannot be part of the database transaction, so when the commit fails the import has to
// remove by itself what it already put into the files folder. The message must be that of the
// commit, not one from the cleanup.
TEST_F(TransferServiceTest, AFailedCommitTakesThePlacedFilesAwayAgain) {
  write_file(dir / "in.zip",
             make_zip({{"manifest.json", good_manifest},
                       {"profile.json", profile_with(board_json("b", R"(,"icon":"/files/i.png")"))},
                       {"assets/files/i.png", "icon"}}));
  auto failing = make_service(std::make_shared<const FailingCommit>(handles->writer));
  auto imported = pools.run(failing->import_profile((dir / "in.zip").string(), data_dir));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().to_string(), "Infrastructure error: database is locked");
  // Checks for leftover files and not for the folder, which the import may have created.
  EXPECT_TRUE(tree(files_dir).empty());
  EXPECT_EQ(count("board"), 0);
  EXPECT_FALSE(fs::exists(data_dir / import_staging_folder));
}

// The real file work of the import, while the user adds a sound of the same name to the files folder
// (through the window's own upload) at one moment of it: just before the import claims the sound's
// name, or after the claim, before the import places the file.
class UploadDuringImport final : public domain::ProfileArchiveFiles {
 public:
  // The two moments lie on either side of the reservation of the name. Before it, the upload takes
  // the plain name and the import has to give way; after it, the upload has to.
  enum class When : std::uint8_t { before_the_claim, before_the_placing };
  UploadDuringImport(When when, fs::path data_dir, fs::path picked)
      : when_(when), store_(std::move(data_dir), nullptr), picked_(std::move(picked)) {}

  // Calls other than the claim and the move go straight to the real adapter, so the import's file
  // work is real except for the added upload.
  domain::Result<void> write_archive(const fs::path& target,
                                     const std::vector<domain::ArchiveEntryData>& entries) const override {
    return real_.write_archive(target, entries);
  }
  domain::Result<domain::FolderFile> read_folder_file(const fs::path& folder, std::string_view name,
                                                      std::uint64_t max_bytes) const override {
    return real_.read_folder_file(folder, name, max_bytes);
  }
  domain::Result<std::unique_ptr<domain::ArchiveSource>> open_archive(const fs::path& path,
                                                                      domain::ArchiveReadLimits limits) const override {
    return real_.open_archive(path, limits);
  }
  domain::Result<void> fresh_folder(const fs::path& folder) const override { return real_.fresh_folder(folder); }
  domain::Result<void> create_folders(const fs::path& folder) const override { return real_.create_folders(folder); }
  domain::Result<void> move_file(const fs::path& from, const fs::path& to) const override {
    // Uploads right before the file is moved to its claimed name. The hook fires on each move, so
    // the archive in the test carries a single sound; with more, there would be several uploads
    // and only the last would be remembered.
    if (when_ == When::before_the_placing) upload();
    return real_.move_file(from, to);
  }
  domain::Result<void> copy_file(const fs::path& from, const fs::path& to) const override {
    return real_.copy_file(from, to);
  }
  domain::Result<std::optional<std::string>> claim_free_name(const fs::path& folder, std::string_view stem,
                                                             std::string_view suffix) const override {
    // The upload ends before the real claim looks for a free name, so the claim already finds the
    // name taken.
    if (when_ == When::before_the_claim) upload();
    return real_.claim_free_name(folder, stem, suffix);
  }
  void remove_quietly(const fs::path& path) const noexcept override { real_.remove_quietly(path); }

  // The reference the upload got.
  std::string uploaded() const { return uploaded_; }

 private:
  // Called from within the import. It is const because the adapter's methods are, which is why the
  // store and the remembered reference are mutable. A failed assertion here leaves only this
  // function, and the import goes on.
  void upload() const {
    auto uploaded = store_.import_named_file(picked_.string(), {});
    ASSERT_TRUE(uploaded) << uploaded.error().to_string();
    uploaded_ = *uploaded;
  }
  When when_;
  platform::LocalProfileArchiveFiles real_;
  mutable platform::FolderFileStore store_;
  fs::path picked_;
  mutable std::string uploaded_;
};

// Runs the import with the upload at either moment, once with a commit that works and once with
// one that fails. The user's file must survive in all four cases under the name the upload
// reported, and the cleanup after a failure may remove only what the import placed.
TEST_F(TransferServiceTest, ASoundUploadedWhileAnImportRunsKeepsItsNameAndBytesWhateverTheImportsEnd) {
  // Settings are a JSON text stored as a string inside the document, which is why their quotes are
  // escaped a second time.
  const std::string board = R"({"uuid":"b","items":[{"row":0,"col":0,"states":[],"events":[],"triggers":[)"
                            R"({"type":"press","actions":[{"type":"play-sound","group":"system",)"
                            R"("settings":"{\"path\":\"/files/bell.wav\"}","children":{}}]}]}]})";
  write_file(dir / "in.zip", make_zip({{"manifest.json", good_manifest},
                                       {"profile.json", profile_with(board)},
                                       {"assets/files/bell.wav", "RIFF imported"}}));
  write_file(dir / "picked" / "bell.wav", "RIFF uploaded");
  using When = UploadDuringImport::When;
  struct Case {
    const char* label;
    When when;
    bool commits;
    std::string uploaded;
    std::map<std::string, std::string> files;
  };
  // Whoever comes second gets "bell (2).wav". In the last case the import held "bell.wav" and gave
  // it up again on failing, yet the upload keeps its numbered name, because the user may already
  // be using that reference.
  const std::vector<Case> cases = {
      {"uploaded first, imported", When::before_the_claim, true, "/files/bell.wav",
       {{"bell.wav", "RIFF uploaded"}, {"bell (2).wav", "RIFF imported"}}},
      {"uploaded first, the import failed", When::before_the_claim, false, "/files/bell.wav",
       {{"bell.wav", "RIFF uploaded"}}},
      {"uploaded after the claim, imported", When::before_the_placing, true, "/files/bell (2).wav",
       {{"bell.wav", "RIFF imported"}, {"bell (2).wav", "RIFF uploaded"}}},
      {"uploaded after the claim, the import failed", When::before_the_placing, false, "/files/bell (2).wav",
       {{"bell (2).wav", "RIFF uploaded"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The files of the case before would take the names that this one expects to be free.
    fs::remove_all(files_dir);
    auto files = std::make_shared<const UploadDuringImport>(c.when, data_dir, dir / "picked" / "bell.wav");
    // The two branches make pointers to different classes, so the first is converted to the
    // interface by hand to give the conditional a common type.
    std::shared_ptr<const domain::TransferTransactions> transactions =
        c.commits ? std::shared_ptr<const domain::TransferTransactions>(
                        std::make_shared<const persistence::transactions::WriterTransferTransactions>(handles->writer))
                  : std::make_shared<const FailingCommit>(handles->writer);
    // The service is a temporary, which lives until the end of this statement and so outlasts the
    // import it runs.
    auto imported = pools.run(make_service(transactions, files)->import_profile((dir / "in.zip").string(), data_dir));
    EXPECT_EQ(imported.has_value(), c.commits);
    EXPECT_EQ(files->uploaded(), c.uploaded);
    EXPECT_EQ(tree(files_dir), c.files);
    // A failed import leaves no action behind, so there are no settings to look at.
    if (!c.commits) continue;
    // The imported action plays the import's own copy.
    const std::string copy = c.when == When::before_the_claim ? "bell (2).wav" : "bell.wav";
    // Imports of earlier cases stay in the database, and the highest id is the action of the
    // latest one.
    auto settings = rows_of<std::optional<std::string>>("SELECT settings FROM action ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(std::get<0>(settings.at(0)), R"({"path":")" + (files_dir / copy).string() + R"("})");
  }
}

TEST_F(TransferServiceTest, PagesFollowTheArchiveWithTheFirstBoardAsPageWhenNoneIsGiven) {
  // Imports a profile with the given boards and returns each with its page position and
  // auto-return flag, in the order of insertion, with " (home)" added to the one the import
  // reported as home. The rows are limited to the new profile, since earlier calls leave theirs in
  // place.
  auto pages_of = [&](const std::string& boards) {
    write_file(dir / "in.zip", make_zip({{"manifest.json", good_manifest}, {"profile.json", profile_with(boards)}}));
    auto imported = import_profile(dir / "in.zip");
    EXPECT_TRUE(imported) << imported.error().to_string();
    std::vector<std::tuple<std::string, std::optional<std::int64_t>, bool>> out;
    if (!imported) return out;
    auto rows = rows_of<std::string, std::optional<std::int64_t>, std::int64_t>(
        "SELECT board.uuid, page.position, board.auto_return FROM board LEFT JOIN page ON page.board_id = board.id "
        "WHERE board.profile_id = " + std::to_string(imported->profile_id) + " ORDER BY board.id");
    // Without a home board the id -1 is looked up, which matches no row, so no board gets the
    // mark.
    auto home = rows_of<std::string>("SELECT uuid FROM board WHERE id = " +
                                     std::to_string(imported->home_board_id.value_or(-1)));
    for (auto& [uuid, position, auto_return] : rows) {
      out.emplace_back(uuid + (!home.empty() && std::get<0>(home[0]) == uuid ? " (home)" : ""), position,
                       auto_return != 0);
    }
    return out;
  };
  using Rows = std::vector<std::tuple<std::string, std::optional<std::int64_t>, bool>>;
  // Neither board has a page, so the first becomes one at position 0. Its auto-return flag is
  // cleared although the archive set it, while the second board keeps its own.
  EXPECT_EQ(pages_of(board_json("a", R"(,"autoReturn":true)") + "," + board_json("b", R"(,"autoReturn":true)")),
            (Rows{{"a (home)", 0, false}, {"b", std::nullopt, true}}));
  // Positions are taken over as given, gaps included, and home is the board with the lowest one,
  // not the first in the archive: 3 comes before 7.
  EXPECT_EQ(pages_of(board_json("a", R"(,"page":{"position":7})") + "," + board_json("b", R"(,"page":{"position":3})")),
            (Rows{{"a", 7, false}, {"b (home)", 3, false}}));

  std::string many;
  // Eleven boards in reverse order of their pages: p0 asks for position 10 and p10 for position 0.
  for (int i = 0; i < 11; ++i) {
    many += (i ? "," : "") + board_json("p" + std::to_string(i), R"(,"autoReturn":true,"page":{"position":)" +
                                                                    std::to_string(10 - i) + "}");
  }
  Rows expected;
  for (int i = 0; i < 11; ++i) {
    // Positions 0 to 8 stay pages, which are p10 down to p2. The boards at 9 and 10, p1 and p0,
    // become ordinary boards and keep their auto-return flag, whereas it is cleared on the pages.
    const bool page = 10 - i < 9;
    expected.emplace_back("p" + std::to_string(i) + (i == 10 ? " (home)" : ""),
                          page ? std::optional<std::int64_t>(10 - i) : std::nullopt, !page);
  }
  EXPECT_EQ(pages_of(many), expected);
  // A profile without boards imports too, with no rows and no home board.
  EXPECT_EQ(pages_of(""), Rows{});
}

// The name has spaces at both ends and is already in use by the seeded profile. Neither may lead
// to trimming or to a number being added, not even when the same archive is imported twice.
TEST_F(TransferServiceTest, EveryImportKeepsTheArchivesNameExactly) {
  seed("INSERT INTO profile (id, name) VALUES (1, ' Default Profile ');");
  write_file(dir / "in.zip", make_zip({{"manifest.json", good_manifest},
                                       {"profile.json", R"({"name":" Default Profile ","boards":[]})"}}));
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 2; ++i) {
    auto imported = import_profile(dir / "in.zip");
    ASSERT_TRUE(imported) << imported.error().to_string();
    ids.push_back(imported->profile_id);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(rows_of<std::string>("SELECT name FROM profile ORDER BY id"),
            (std::vector<std::tuple<std::string>>{{" Default Profile "}, {" Default Profile "}, {" Default Profile "}}));
}

TEST_F(TransferServiceTest, ImportedFilesAreNamedByUuidAndACheckedExtension) {
  // Each reference tries one rule on extensions. "board.tar.gz" keeps only the last part,
  // ".hidden" has none, "odd.p-g" contains a hyphen and the last one is 17 letters long; these
  // three end up without an extension. The web address is not a file of the archive and stays as
  // it is.
  const std::string boards =
      board_json("a", R"(,"icon":"/files/board.tar.gz")") + "," +
      board_json("b", R"(,"icon":"/files/.hidden")") + "," +
      board_json("c", R"(,"icon":"/files/odd.p-g")") + "," +
      board_json("d", R"(,"icon":"/files/long.abcdefghijklmnopq")") + "," +
      R"({"uuid":"e","icon":"https://example.invalid/x.png","items":[{"row":0,"col":0,"triggers":[],"events":[],)"
      R"("states":[{"icon":{"path":"/files/State.PNG","mode":"Fill"}}]}]})";
  std::vector<ZipFixtureEntry> entries{{"manifest.json", good_manifest}, {"profile.json", profile_with(boards)}};
  for (const char* name : {"board.tar.gz", ".hidden", "odd.p-g", "long.abcdefghijklmnopq", "State.PNG"}) {
    // Each file contains its own name, so a copy can be traced back to its entry after it has been
    // renamed.
    entries.push_back({std::string("assets/files/") + name, name});
  }
  write_file(dir / "in.zip", make_zip(entries));
  auto imported = import_profile(dir / "in.zip");
  ASSERT_TRUE(imported) << imported.error().to_string();

  auto icons = rows_of<std::string, std::optional<std::string>>("SELECT uuid, icon FROM board ORDER BY id");
  ASSERT_EQ(icons.size(), 5u);
  // The form of a random uuid: the third group starts with the version digit 4 and the fourth with
  // 8, 9, a or b.
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  const std::vector<std::string> patterns = {"/files/" + uuid + "\\.gz", "/files/" + uuid, "/files/" + uuid,
                                             "/files/" + uuid, "https://example\\.invalid/x\\.png"};
  for (std::size_t i = 0; i < icons.size(); ++i) {
    // The pattern has to match the whole string, so an extension that should have been dropped
    // would make it fail.
    EXPECT_THAT(std::get<1>(icons[i]).value_or(""), ::testing::MatchesRegex(patterns[i])) << i;
  }
  auto state = rows_of<std::string, std::string, std::optional<std::string>>(
      "SELECT state.uuid, icon.path, icon.mode FROM state JOIN icon ON icon.state_id = state.id");
  ASSERT_EQ(state.size(), 1u);
  // The picture of a state is named after the uuid of that state, and the extension keeps its
  // capitals.
  EXPECT_EQ(std::get<1>(state[0]), "/files/" + std::get<0>(state[0]) + ".PNG");
  // The archive says "Fill" with a capital, while the mode stored elsewhere is "fill". The unknown
  // spelling is dropped and does not stop the import.
  EXPECT_EQ(std::get<2>(state[0]), std::nullopt);
  EXPECT_EQ(read_file(files_dir / (std::get<0>(state[0]) + ".PNG")), "State.PNG");
  EXPECT_EQ(read_file(files_dir / std::get<1>(icons[0])->substr(7)), "board.tar.gz");
}

// The archive's entry names in directory order.
std::vector<std::string> entry_names(const fs::path& archive) {
  // Uses the small limits, so an archive with more than 8 entries cannot be listed here.
  auto reader = support::zip::ZipReader::open_file(archive, test_support::small_import_limits());
  EXPECT_TRUE(reader) << reader.error().message;
  std::vector<std::string> names;
  if (!reader) return names;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) names.push_back(reader->entry(i).value().name);
  return names;
}

// Follows sounds from one data folder to another. Which actions count, which files are carried and
// how the stored path is rewritten are each shown by one action that qualifies and others that
// come close.
TEST_F(TransferServiceTest, SoundsOfTheFilesFolderTravelAndPlayFromTheImportingComputersFilesFolder) {
  const std::string ding = (files_dir / "ding.wav").string();
  const std::string gone = (files_dir / "gone.wav").string();
  // This folder is also called files but is not the one in the data folder, so telling them apart
  // takes the full path and not just the folder's name.
  const std::string song = (dir / "music" / "files" / "song.mp3").string();
  write_file(files_dir / "ding.wav", "RIFF ding");
  write_file(files_dir / "old.ogg", "OggS old");
  write_file(song, "ID3 song");
  // The keys after the path are there to show that the import replaces the path alone and leaves
  // the rest of the text, with its order and number format, as it was.
  const std::string ding_settings = R"({"path":")" + ding + R"(","name":"d","volume":0.5,"device":"","await":true})";
  // The sound at a3 sits in the child list of a random action and is named by reference, so both
  // nested lists and the short form are covered. The action a6 has the same type name but belongs
  // to the group plugin, and must not be treated as the built-in one.
  seed(R"sql(
    INSERT INTO profile (id, name) VALUES (1, 'Sounds');
    INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b', 'Home');
    INSERT INTO page (board_id, position) VALUES (1, 0);
    INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
    INSERT INTO action_list (id) VALUES (10), (11);
    INSERT INTO trigger (id, action_list_id, item_id, type) VALUES (1, 10, 1, 'press');
    INSERT INTO action (id, uuid, action_list_id, type, "group", position, settings, enabled) VALUES
      (1, 'a1', 10, 'play-sound', 'system', 0, ')sql" + ding_settings + R"sql(', 1),
      (2, 'a2', 10, 'random-action', 'system', 1, NULL, 1),
      (3, 'a3', 11, 'play-sound', 'system', 0, '{"path":"/files/old.ogg"}', 1),
      (4, 'a4', 10, 'play-sound', 'system', 2, '{"path":")sql" + song + R"sql("}', 1),
      (5, 'a5', 10, 'play-sound', 'system', 3, '{"path":")sql" + gone + R"sql("}', 1),
      (6, 'a6', 10, 'play-sound', 'plugin', 4, '{"path":")sql" + ding + R"sql("}', 1);
    INSERT INTO action_child_list (id, action_id, action_list_id, role) VALUES (1, 2, 11, 'actions');
  )sql");

  // The sounds kept in the files folder travel, by full path or by reference; one outside it and one
  // that is gone do not, and the export does not fail for the missing one. The actions travel as stored.
  const fs::path archive = dir / "sounds.korvel";
  ASSERT_TRUE(export_profile(1, archive));
  // Only two sounds are carried: the song lies outside the folder and gone.wav was never written.
  EXPECT_EQ(entry_names(archive), (std::vector<std::string>{"manifest.json", "profile.json", "assets/files/ding.wav",
                                                            "assets/files/old.ogg"}));
  EXPECT_EQ(archive_record(archive).boards[0].items[0].triggers[0].actions[0].settings, ding_settings);

  // Imported on a computer of another data folder, each carried sound is a copy in its files folder
  // under its own name, numbered where that name is taken there, named by its full path; the rest of
  // the settings stay as they were.
  const fs::path elsewhere = dir / "elsewhere";
  // A different sound of the same name is already in the target folder and must not be
  // overwritten.
  write_file(elsewhere / "files" / "ding.wav", "RIFF another ding");
  auto imported = pools.run(service->import_profile(archive.string(), elsewhere));
  ASSERT_TRUE(imported) << imported.error().to_string();
  // The seeded actions have ids 1 to 6, so the higher ones are imported. The order shows that
  // children are written right after their parent: the nested old.ogg comes third, before the
  // siblings that follow the random action.
  auto rows = rows_of<std::optional<std::string>>("SELECT settings FROM action WHERE id > 6 ORDER BY id");
  ASSERT_EQ(rows.size(), 6u);
  const std::string copies = (elsewhere / "files").string();
  EXPECT_EQ(std::get<0>(rows[0]),
            R"({"path":")" + copies + R"(/ding (2).wav","name":"d","volume":0.5,"device":"","await":true})");
  EXPECT_EQ(std::get<0>(rows[1]), std::nullopt);
  // A short reference turns into a full path on import as well; its name was free, so it carries
  // no number.
  EXPECT_EQ(std::get<0>(rows[2]), R"({"path":")" + copies + R"(/old.ogg"})");
  EXPECT_EQ(std::get<0>(rows[3]), R"({"path":")" + song + R"("})");
  EXPECT_EQ(std::get<0>(rows[4]), R"({"path":")" + gone + R"("})");
  // The plugin's action still names the sound in the exporting folder, although that very file was
  // carried along for another action.
  EXPECT_EQ(std::get<0>(rows[5]), R"({"path":")" + ding + R"("})");
  EXPECT_EQ(tree(elsewhere / "files"), (std::map<std::string, std::string>{
                                          {"ding.wav", "RIFF another ding"}, {"ding (2).wav", "RIFF ding"}, {"old.ogg", "OggS old"}}));

  // An archive written before sounds travelled imports with its sound paths as they were.
  const std::string board = R"({"uuid":"b","items":[{"row":0,"col":0,"states":[],"events":[],"triggers":[)"
                            R"({"type":"press","actions":[{"type":"play-sound","group":"system",)"
                            R"("settings":"{\"path\":\"/files/x.wav\"}","children":{}}]}]}]})";
  // The archive has no entry for the sound, and the import succeeds all the same and leaves the
  // reference alone.
  write_file(dir / "old.zip", make_zip({{"manifest.json", good_manifest}, {"profile.json", profile_with(board)}}));
  ASSERT_TRUE(import_profile(dir / "old.zip"));
  auto old = rows_of<std::optional<std::string>>("SELECT settings FROM action ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(std::get<0>(old.at(0)), R"({"path":"/files/x.wav"})");
}

// An item of the archive at (row, col) whose press runs `actions`, with `title` when one is given.
std::string item_json(int row, int col, const std::string& actions, const std::string& title = "") {
  // Without a title the item has no states at all, so it has nothing from which a title could be
  // reported.
  const std::string states = title.empty() ? "" : R"({"title":{"value":")" + title + R"("}})";
  return R"({"row":)" + std::to_string(row) + R"(,"col":)" + std::to_string(col) + R"(,"states":[)" + states +
         R"(],"events":[],"triggers":[{"type":"press","actions":[)" + actions + "]}]}";
}

// The settings go inside a JSON string and must arrive with their quotes already escaped, while
// the children are inserted as a plain JSON object.
std::string action_json(const std::string& group, const std::string& type, const std::string& escaped_settings,
                        const std::string& children = "{}") {
  return R"({"type":")" + type + R"(","group":")" + group + R"(","settings":")" + escaped_settings +
         R"(","children":)" + children + "}";
}

// Variables can be named in three places: the settings of a set-variable action, the condition of
// an if-else and a placeholder in the text of a plugin's action. Each is used with a variable that
// does not exist, and an existing one appears beside them to show that it is not reported.
TEST_F(TransferServiceTest, AnImportNamesTheVariablesItsActionsUseThatAreMissingAndTheItemsUsingThem) {
  seed(R"sql(INSERT INTO variable (uuid, name, type, persistent, value) VALUES ('here', 'Here', 'number', 0, '1');)sql");
  const std::string sets_gone = action_json("system", "set-variable", R"({\"variableUuid\":\"gone-1\",\"value\":{\"number\":1}})");
  const std::string sets_here = action_json("system", "set-variable", R"({\"variableUuid\":\"here\",\"value\":{\"number\":1}})");
  // The missing variable is in the condition, while the action in the "then" branch uses the one
  // that exists.
  const std::string reads_gone = action_json(
      "system", "if-else",
      R"({\"condition\":{\"predicate\":{\"source\":{\"group\":\"variables\",\"key\":\"gone-2\"},\"op\":\"eq\",\"value\":{\"number\":1}}}})",
      R"({"then":[)" + sets_here + "]}");
  // Two placeholders in one text, written with and without inner spaces; only the first names a
  // missing variable.
  const std::string fills_gone = action_json("plugin.x", "say", R"({\"text\":\"{{ variables.gone-1 }} {{variables.here}}\"})");
  const std::string boards =
      R"({"uuid":"a","name":"Home","items":[)" + item_json(0, 0, sets_gone, "Mute") + "," + item_json(0, 1, reads_gone) +
      "," + item_json(1, 0, sets_here) + R"(]},{"uuid":"b","items":[)" + item_json(2, 3, fills_gone) + "]}";
  write_file(dir / "in.zip", make_zip({{"manifest.json", good_manifest}, {"profile.json", profile_with(boards)}}));
  auto imported = import_profile(dir / "in.zip");
  ASSERT_TRUE(imported) << imported.error().to_string();

  // The uuid gone-1 is used by two items but listed once.
  EXPECT_EQ(imported->missing_variable_uuids, (std::vector<std::string>{"gone-1", "gone-2"}));
  auto items = rows_of<std::int32_t>("SELECT id FROM item ORDER BY id");
  ASSERT_EQ(items.size(), 4u);
  // The third item uses only the existing variable and is left out. The entries give the new item
  // id, the board's name, row, column and title; a name or title that the archive does not have
  // stays empty and is not made up.
  EXPECT_EQ(imported->items_missing_variables,
            (std::vector<domain::ImportedItemPlace>{{std::get<0>(items[0]), "Home", 0, 0, "Mute"},
                                                    {std::get<0>(items[1]), "Home", 0, 1, std::nullopt},
                                                    {std::get<0>(items[3]), std::nullopt, 2, 3, std::nullopt}}));

  // With every variable there, nothing is listed.
  seed(R"sql(INSERT INTO variable (uuid, name, type, persistent, value) VALUES
    ('gone-1', 'One', 'number', 0, '1'), ('gone-2', 'Two', 'number', 0, '1');)sql");
  // Imports the same archive again, so the only difference is that the variables now exist.
  auto again = import_profile(dir / "in.zip");
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->missing_variable_uuids.empty());
  EXPECT_TRUE(again->items_missing_variables.empty());
}
// Needs neither a database nor files, as the mapping works on the text alone. The refused
// references come close to the right form: no name after the folder, no leading slash, another
// folder, or a drive letter in front.
TEST(TransferAssetNames, ReferencesMapToEntriesOnlyUnderFiles) {
  EXPECT_EQ(asset_entry_name("/files/a b.png").value(), "assets/files/a b.png");
  for (std::string_view reference : {"", "/files", "files/a.png", "/other/a.png", "C:/files/a.png"}) {
    auto name = asset_entry_name(reference);
    ASSERT_FALSE(name) << reference;
    EXPECT_EQ(name.error().to_string(), "Unsupported asset path: " + std::string(reference));
  }
}

}  // namespace
}  // namespace korvel::application::services
