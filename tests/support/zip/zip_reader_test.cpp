/*
 * Feeds ZipReader archives built in memory, some of them altered after they were made, and checks
 * which are refused and with what text. A refusal can come at three points: on opening, from
 * check_declared_sizes before anything is inflated, or while an entry is being read. The size
 * tests tell these apart by counting the bytes that reach the sink. Most tests start from
 * small_limits() and change only the limit they are about.
 */
#include "support/zip/zip_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "test_support/temp_dir.hpp"
#include "test_support/zip_fixture.hpp"

namespace korvel::support::zip {
namespace {

using test::make_zip;
using test::patch_bytes;
using test::ZipFixtureEntry;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The entry cap of 800 KiB lies below the total of 1 MiB, so one entry can break the first alone,
// and two entries can break the second while each passes the first.
ZipLimits small_limits() {
  return ZipLimits{.max_entries = 4,
                   .max_total_bytes = 1 * kMiB,
                   .max_entry_bytes = 800 * 1024,
                   .ratio_floor_bytes = 64 * 1024,
                   .max_ratio = 50};
}

// Opens the archive and reads every entry in order; the first failure's text, or "" when all went.
std::string open_and_read_all(std::string bytes, ZipLimits limits) {
  // Opening already refuses some archives, and others fail only on reading; the caller sees just
  // the text, whichever step gave it.
  auto reader = ZipReader::open_memory(std::move(bytes), limits);
  if (!reader) {
    return reader.error().message;
  }
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
    auto content = reader->read_to_string(i);
    if (!content) {
      return content.error().message;
    }
  }
  return "";
}

// The central directory (written after the local headers) alone renamed: the two disagree.
std::string central_name_patched() {
  std::string bytes = make_zip({{"first.txt", "one"}});
  // The name occurs in the local header and again in the central directory, so the last match is
  // the directory's. The new name also has 9 characters, which keeps the recorded lengths and
  // offsets right.
  const std::size_t at = bytes.rfind("first.txt");
  bytes.replace(at, 9, "other.txt");
  return bytes;
}

TEST(ZipReader, HostileAndBrokenArchivesAreRefusedWithTheirText) {
  // 1 MiB is over the 800 KiB entry cap as well as far past the ratio; both refusals carry the
  // same text.
  const std::string zeros(1 * kMiB, '\0');
  struct Case {
    const char* label;
    std::function<std::string()> archive;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain archive", [] { return make_zip({{"a.txt", "A"}, {"d/b.txt", "B"}}); },
       ""},
      {"not a zip", [] { return std::string("this is plainly not an archive, just text"); }, "Not a zip archive"},
      {"too many entries",
       [] {
         std::vector<ZipFixtureEntry> entries;
         // Five entries are the smallest number over the limit of four.
         for (int i = 0; i < 5; ++i) {
           entries.push_back({fmt::format("e{}", i), "x"});
         }
         return make_zip(entries);
       },
       "archive has more than 4 entries"},
      {"deflate bomb past the ratio", [&] { return make_zip({{"bomb.bin", zeros}}); },
       "entry is too large: bomb.bin"},
      {"stored entry over the entry limit",
       [] { return make_zip({{"big.bin", std::string(900 * 1024, 'b'), true}}); },
       "entry is too large: big.bin"},
      {"entries over the total together",
       [] {
         // Each entry is 600 KiB and passes the 800 KiB cap, but together they make 1200 KiB
         // against 1024. They are stored, so the ratio plays no part.
         return make_zip({{"one.bin", std::string(600 * 1024, '1'), true},
                          {"two.bin", std::string(600 * 1024, '2'), true}});
       },
       "archive expands to more than 1 MiB"},
      {"repeated name",
       [] {
         // The replacement has the same length as the name it overwrites, so the rest of the
         // archive keeps its layout.
         return patch_bytes(make_zip({{"aaa", "1"}, {"bbb", "2"}}), "bbb",
                            "aaa");
       },
       "Zip archive inconsistent"},
      {"directory at odds with local header", central_name_patched, "Zip archive inconsistent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_and_read_all(c.archive(), small_limits()), c.expected) << c.label;
  }
}

// The mode 0100644 is octal: a regular file, readable by all and writable by its owner. The index
// that locate gives is the one that entry and the read calls take.
TEST(ZipReader, ReadsEntriesInOrderWithNamesSizesAndModes) {
  auto reader = ZipReader::open_memory(
      make_zip({{"manifest.json", "{}", false, 0100644},
                {"assets/icon.svg", std::string(3000, 's')}}),
      small_limits());
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_EQ(reader->entry_count(), 2u);
  auto first = reader->entry(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "manifest.json");
  EXPECT_EQ(first->size, 2u);
  EXPECT_EQ(first->unix_mode, std::optional<std::uint32_t>(0100644));
  auto second = reader->locate("assets/icon.svg");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1u);
  EXPECT_LT(reader->entry(1)->packed_size, 3000u);
  EXPECT_EQ(reader->read_to_string(1).value(), std::string(3000, 's'));
  // Only entry 1 has been read, so the 2 bytes of the manifest are not in the sum.
  EXPECT_EQ(reader->total_inflated(), 3000u);
  EXPECT_TRUE(reader->check_declared_sizes());

  auto missing = reader->locate("profile.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "specified file not found in archive");
}

// Both byte caps are raised to 16 MiB, so an 8 MiB entry passes them and only the ratio can refuse
// it. The declared sizes already give it away; the test reads on regardless to show that streaming
// stops by itself.
TEST(ZipReader, BombIsStoppedSoonAfterTheFloorAndCaughtUpFrontByDeclaredSizes) {
  const std::string bomb = make_zip({{"bomb.bin", std::string(8 * kMiB, '\0')}});
  ZipLimits limits = small_limits();
  limits.max_entry_bytes = 16 * kMiB;
  limits.max_total_bytes = 16 * kMiB;

  auto reader = ZipReader::open_memory(bomb, limits);
  ASSERT_TRUE(reader);
  auto declared = reader->check_declared_sizes();
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().message, "entry is too large: bomb.bin");

  std::uint64_t delivered = 0;
  // The sink returns success for each piece, so the refusal has to come from the reader.
  auto streamed = reader->read(0, [&](std::span<const char> piece) -> ZipResult<void> {
    delivered += piece.size();
    return {};
  });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().message, "entry is too large: bomb.bin");
  // The reading stopped once the entry passed 50 times its packed size, long before its 8 MiB.
  EXPECT_LE(delivered, reader->entry(0)->packed_size * 50);
}

// Without a ratio, what the program's own archives hold passes however far it deflated, and a bomb
// is stopped by the bytes it really inflates: never more than the caps reach the sink.
TEST(ZipReader, WithoutARatioBombsStopAtTheCapsOnTheBytesInflated) {
  ZipLimits limits = small_limits();
  // Zero turns the ratio check off, which leaves the entry and total caps.
  limits.max_ratio = 0;
  // 700 KiB fits the entry cap, while two of these make 1400 KiB and pass the 1 MiB total.
  const std::string silence(700 * 1024, '\0');
  const std::string zeros(8 * kMiB, '\0');
  struct Case {
    const char* label;
    std::string archive;
    std::string declared;  // check_declared_sizes' text, "" when it passes
    std::string read;      // the first failing read's text, "" when every entry is read
    ZipError::Kind kind;
  };
  // An understated size passes the declared check, as 1000 bytes or twice that are under both
  // caps, so only the count of inflated bytes can catch these archives. An archive that states its
  // true 8 MiB is refused by both steps.
  const std::vector<Case> cases = {
      {"silence far past any ratio", make_zip({{"quiet.wav", silence}}), "", "", ZipError::Kind::failure},
      // An archive inside an entry is never opened: it costs its own packed bytes, not its bomb's.
      {"a bomb nested in an entry", make_zip({{"inner.zip", make_zip({{"bomb.bin", zeros}})}}), "", "",
       ZipError::Kind::failure},
      {"a bomb that declares its size", make_zip({{"bomb.bin", zeros}}), "entry is too large: bomb.bin",
       "entry is too large: bomb.bin", ZipError::Kind::entry_too_large},
      {"a bomb that claims 1000 bytes", test::understate_sizes(make_zip({{"bomb.bin", zeros}}), 1000), "",
       "entry is too large: bomb.bin", ZipError::Kind::entry_too_large},
      {"two that claim little and pass the total together",
       test::understate_sizes(make_zip({{"one.bin", silence}, {"two.bin", silence}}), 1000), "",
       "archive expands to more than 1 MiB", ZipError::Kind::expands_too_far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto reader = ZipReader::open_memory(c.archive, limits);
    ASSERT_TRUE(reader) << reader.error().message;
    auto declared = reader->check_declared_sizes();
    EXPECT_EQ(declared ? "" : declared.error().message, c.declared);
    std::uint64_t delivered = 0;
    ZipResult<void> read;
    // A default result counts as success, so the loop starts, and it ends at the first entry that
    // fails.
    for (std::uint64_t i = 0; i < reader->entry_count() && read; ++i) {
      std::uint64_t entry = 0;
      read = reader->read(i, [&](std::span<const char> piece) -> ZipResult<void> {
        entry += piece.size();
        delivered += piece.size();
        return {};
      });
      EXPECT_LE(entry, limits.max_entry_bytes);
    }
    EXPECT_EQ(read ? "" : read.error().message, c.read);
    // A successful read has no error kind, so failure stands in for it, matching the cases that
    // expect no text.
    EXPECT_EQ(read ? ZipError::Kind::failure : read.error().kind, c.kind);
    EXPECT_LE(delivered, limits.max_total_bytes);
  }
  // Entries that overlap in the file disagree with their local headers.
  auto overlapping = ZipReader::open_memory(test::overlap_entries(make_zip({{"one.bin", silence}, {"two.bin", silence}})), limits);
  // This refusal comes from opening, before any size is looked at.
  ASSERT_FALSE(overlapping);
  EXPECT_EQ(overlapping.error().message, "Zip archive inconsistent");
}

// 600 and 600 bytes are each far below the entry cap but add up to 1200, over the total of 1000.
// The zero count shows that the refusal needed no inflating.
TEST(ZipReader, DeclaredSizesOverTheTotalAreRefusedBeforeReading) {
  ZipLimits limits = small_limits();
  limits.max_total_bytes = 1000;
  auto reader = ZipReader::open_memory(make_zip({{"a", std::string(600, 'a')},
                                                 {"b", std::string(600, 'b')}}),
                                       limits);
  ASSERT_TRUE(reader);
  auto declared = reader->check_declared_sizes();
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().message, "archive expands to more than 1000 bytes");
  EXPECT_EQ(reader->total_inflated(), 0u);
}

// The sink's own error comes back unchanged, so a caller can tell its failure from a fault in the
// archive.
TEST(ZipReader, SinkFailureStopsTheReadingWithItsText) {
  auto reader = ZipReader::open_memory(make_zip({{"a", "abc"}}), small_limits());
  ASSERT_TRUE(reader);
  auto result = reader->read(0, [](std::span<const char>) -> ZipResult<void> {
    return std::unexpected(ZipError{"disk full"});
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "disk full");
}

TEST(ZipReader, OpensFilesAndExtractsEntriesRemovingAFailedOne) {
  test::TempDir dir;
  const std::string bytes = make_zip({{"ok.txt", "fine"},
                                      {"bomb.bin", std::string(2 * kMiB, '\0')}});
  {
    // The inner scope closes the stream, so the whole archive is on disk before it is opened.
    std::ofstream out(dir / "archive.zip", std::ios::binary);
    out << bytes;
  }
  auto reader = ZipReader::open_file(dir / "archive.zip", small_limits());
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_TRUE(reader->extract_to_file(0, dir / "ok.txt"));
  std::ifstream in(dir / "ok.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "fine");

  auto failed = reader->extract_to_file(1, dir / "bomb.bin");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "entry is too large: bomb.bin");
  // The extraction fails partway through the entry, and no partial file may stay behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "bomb.bin"));

  auto absent = ZipReader::open_file(dir / "absent.zip", small_limits());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "No such file");
}

// Splitting keeps empty components: "/a//" gives one before the first slash and two after the "a".
// The plain check builds on that difference, allowing one trailing separator as in "pkg/sub/" but
// refusing a leading or doubled one.
TEST(ZipEntryNames, SplitOnBothSeparatorsAndAcceptOnlyPlainComponents) {
  EXPECT_EQ(split_entry_name("a/b\\c"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(split_entry_name("/a//"), (std::vector<std::string_view>{"", "a", "", ""}));

  struct Case {
    std::string_view name;
    bool plain;
  };
  // A single letter before a colon is refused in any component, as it reads as a drive, while
  // "ab:c" passes. The last name is given its length of 3 because a bare literal would end at the
  // zero byte and read as "a".
  const Case cases[] = {
      {"manifest.json", true},  {"assets/x.svg", true}, {"pkg/sub/", true},      {"a\\b", true},
      {"...", true},            {"ab:c", true},          {"", false},             {"/etc/passwd", false},
      {"\\x", false},           {"../x", false},        {"a/../b", false},       {"a\\..\\b", false},
      {"./x", false},           {"a//b", false},        {"C:x", false},          {"c:/x", false},
      {"a/C:", false},          {"//server/x", false},  {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_entry_name(c.name), c.plain) << c.name;
  }
  // A component is one piece of a split name, so a separator inside it is refused even where the
  // whole name would pass.
  EXPECT_FALSE(is_plain_component("a/b"));
  EXPECT_FALSE(is_plain_component(".."));
  EXPECT_TRUE(is_plain_component("icon.svg"));
}

}  // namespace
}  // namespace korvel::support::zip
