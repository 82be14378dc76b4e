/*
 * Checks the small value types of the domain and the free functions around them: type checks on
 * scalars, enumeration names, install failure texts, state snapshots, the choice of the first
 * page, and sound settings and files. Most tests are tables of an input and its expected result,
 * where an empty optional stands for no error or no match. The cases lean towards the edges, such
 * as ties, NaN, empty text and paths that leave a folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enumerations.hpp"
#include "domain/install_failure.hpp"
#include "domain/pages.hpp"
#include "domain/scalar_value.hpp"
#include "domain/sound.hpp"
#include "domain/sound_files.hpp"
#include "domain/state.hpp"

namespace korvel::domain {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Negative zero, 1e308 and the empty string are accepted: only a wrong kind or a number that isn't
// finite is refused. There is no conversion, so the text "5" is not a number and true is not 1.
TEST(ScalarValue, ExpectTypeChecksKindAndFiniteness) {
  const struct {
    ScalarValue value;
    VariableType type;
    std::optional<std::string_view> reason;  // none: accepted
  } cases[] = {
      {ScalarValue("hi"), VariableType::String, std::nullopt},
      {ScalarValue(""), VariableType::String, std::nullopt},
      {ScalarValue(-0.0), VariableType::Number, std::nullopt},
      {ScalarValue(1e308), VariableType::Number, std::nullopt},
      {ScalarValue(false), VariableType::Boolean, std::nullopt},
      {ScalarValue(true), VariableType::Number, "expected number value, got boolean value"},
      {ScalarValue("5"), VariableType::Number, "expected number value, got string value"},
      {ScalarValue(5.0), VariableType::String, "expected string value, got number value"},
      {ScalarValue(1.0), VariableType::Boolean, "expected boolean value, got number value"},
      {ScalarValue(std::nan("")), VariableType::Number, "number value must be finite"},
      {ScalarValue(infinity), VariableType::Number, "number value must be finite"},
      {ScalarValue(-infinity), VariableType::Number, "number value must be finite"},
      // The kind is checked first: a NaN offered for a text says so.
      {ScalarValue(std::nan("")), VariableType::String, "expected string value, got number value"},
  };
  for (const auto& c : cases) {
    const auto result = c.value.expect_type(c.type);
    if (!c.reason) {
      EXPECT_TRUE(result) << result.error().to_string();
      // An accepted value has no error to look at.
      continue;
    }
    ASSERT_FALSE(result) << *c.reason;
    EXPECT_EQ(result.error().kind(), DomainErrorKind::InvalidVariableValue);
    EXPECT_EQ(result.error().reason(), *c.reason);
  }
}

// In C++ a string literal converts to bool more readily than to std::string, so without care in
// the constructors ScalarValue("true") could become a boolean.
TEST(ScalarValue, TextLiteralsAreStringsNotBooleans) {
  EXPECT_EQ(ScalarValue("true").kind(), VariableType::String);
  EXPECT_EQ(ScalarValue(std::string("x")).kind_name(), "string");
  EXPECT_EQ(ScalarValue(2.5).kind_name(), "number");
  EXPECT_EQ(ScalarValue(true).kind_name(), "boolean");
  // Values of different kinds are unequal even when they would look alike as text.
  EXPECT_NE(ScalarValue("1"), ScalarValue(1.0));
}

TEST(VariableType, FromStrAcceptsOnlyTheExactNames) {
  for (VariableType type : {VariableType::String, VariableType::Number, VariableType::Boolean}) {
    // Reads back the name the type itself gives, so both functions must agree on the spelling.
    EXPECT_EQ(variable_type_from_str(as_str(type)), type);
  }
  // No trimming, case folding or aliases: "Number", " string" and "bool" are all refused.
  for (std::string_view text : {"Number", "bool", "", " string", "integer"}) {
    const auto result = variable_type_from_str(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().to_string(),
              "Invalid variable value: unknown variable type '" + std::string(text) + "'");
  }
}

// Takes the names in the order of their codes, starting at 0: for package types "plugin" must
// parse to code 0 and "iconset" to code 1. It then turns the parsed value back into its name.
// Reordering an enumeration therefore fails here even if the names stay the same.
template <class E>
void expect_names(std::expected<E, std::string> (*from_str)(std::string_view),
                  std::vector<std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto parsed = from_str(names[i]);
    // Stops before the value is read; a failed parse has none.
    ASSERT_TRUE(parsed) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*parsed), i) << names[i];
    EXPECT_EQ(as_str(*parsed), names[i]);
  }
}

TEST(Enumerations, NamesReadBackAtTheirCodes) {
  expect_names(&trigger_type_from_str, {"every", "press", "release", "hold", "repeat", "event"});
  expect_names(&text_align_from_str, {"top", "middle", "bottom"});
  expect_names(&icon_color_mode_from_str, {"stroke", "fill", "original"});
  expect_names(&package_type_from_str, {"plugin", "iconset"});
}

// The error is a plain string, not a domain error, and quotes the input as given, with its leading
// space or as an empty pair of quotes.
TEST(Enumerations, OtherTextsFailWithThePlainMessage) {
  EXPECT_EQ(trigger_type_from_str("Press").error(), "unknown TriggerType: 'Press'");
  EXPECT_EQ(trigger_type_from_str(" press").error(), "unknown TriggerType: ' press'");
  EXPECT_EQ(text_align_from_str("Middle").error(), "unknown TextAlign: 'Middle'");
  EXPECT_EQ(icon_color_mode_from_str("").error(), "unknown IconColorMode: ''");
  EXPECT_EQ(package_type_from_str("plugins").error(), "unknown PackageType: 'plugins'");
}

TEST(InstallFailure, DisplayTexts) {
  using F = InstallFailure;
  EXPECT_EQ((F{F::ChecksumMismatch{"abc", "def"}}.to_string()),
            "checksum mismatch: expected abc, got def");
  EXPECT_EQ((F{F::RejectedArchive{"entry escapes the folder"}}.to_string()),
            "rejected archive: entry escapes the folder");
  // The folder id appears twice in this text, once as what is in the way and once as what was to
  // be installed.
  EXPECT_EQ((F{F::Conflict{"com.acme.deck"}}.to_string()),
            "'com.acme.deck' is already there as a folder you added yourself; rename or remove it "
            "to install 'com.acme.deck' from the Marketplace");
}

TEST(StateSnapshot, FromStateKeepsIdUuidAndPartsButNotTheLabel) {
  State state{
      .id = 12,
      .uuid = "5f0c",
      .item_id = 3,
      .name = "Muted",
      .title = TitleState{.value = "Mic", .align = TextAlign::Middle, .size = 14},
      .icon = IconState{.id = 3, .path = "/files/mic.svg", .version = 1, .mode = IconColorMode::Stroke},
      .color = ColorState{.value = "#ff0000"},
  };
  // Taken before the move, because the parts of a moved-from state can no longer be relied on for
  // comparison.
  const State copy = state;
  const StateSnapshot snapshot = StateSnapshot::from_state(std::move(state));
  EXPECT_EQ(snapshot.id, 12);
  EXPECT_EQ(snapshot.uuid, "5f0c");
  EXPECT_EQ(snapshot.title, copy.title);
  EXPECT_EQ(snapshot.icon, copy.icon);
  EXPECT_EQ(snapshot.color, copy.color);
  // The title above sets no font, so the snapshot must not have one either.
  EXPECT_FALSE(snapshot.title->font);  // parts are moved over as they are, nothing filled in

  // A state without title, icon or color gives a snapshot without them, not one with default
  // parts.
  const StateSnapshot bare = StateSnapshot::from_state(State{.id = 1, .uuid = "u", .item_id = 2});
  EXPECT_EQ(bare, (StateSnapshot{.id = 1, .uuid = "u"}));
}

struct PinnedBoard {
  int id;
  // Empty means the board is not a page and can't be chosen.
  std::optional<std::int32_t> page_position;
};

// In the first row boards 3 and 4 share position 1 and board 3 wins because it comes first; board
// 2 at 3 is too high and board 1 has no position. Negative positions are ordinary values, so -1
// beats 5.
TEST(FirstPage, LowestPositionWinsAndTheEarliestOnATie) {
  const struct {
    std::vector<PinnedBoard> boards;
    std::optional<int> expected_id;
  } cases[] = {
      {{{1, std::nullopt}, {2, 3}, {3, 1}, {4, 1}}, 3},
      {{{1, 0}}, 1},
      {{{1, 5}, {2, -1}}, 2},
      {{{1, std::nullopt}, {2, std::nullopt}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The position is read through a member pointer, so the function works on this local type as
    // well as on real boards. The result is an iterator into the given vector, and its end when no
    // element has a position.
    const auto it = first_page(c.boards, &PinnedBoard::page_position);
    if (!c.expected_id) {
      EXPECT_EQ(it, c.boards.end());
    } else {
      ASSERT_NE(it, c.boards.end());
      EXPECT_EQ(it->id, *c.expected_id);
    }
  }
}

TEST(HomePage, IsTheFirstPageOfTheBoards) {
  auto board = [](std::int32_t id, std::optional<std::int32_t> position) {
    Board b;
    b.id = id;
    // Without a position the board gets no page at all, which is how a board that isn't pinned
    // looks.
    if (position) b.page = Page{id, *position};
    return b;
  };
  const struct {
    std::vector<Board> boards;
    std::optional<std::int32_t> expected_id;
  } cases[] = {
      {{board(1, std::nullopt), board(2, 2), board(3, 0), board(4, 0)}, 3},
      {{board(1, std::nullopt)}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Points into the vector, or is null when no board is a page, so it must not outlive the
    // boards.
    const Board* page = home_page(c.boards);
    EXPECT_EQ(page ? std::optional(page->id) : std::nullopt, c.expected_id);
  }
}

// Both bounds belong to the range, and the infinities land on the nearer one.
TEST(Sound, ClampVolume) {
  const struct {
    float in, out;
  } cases[] = {
      {-0.5F, 0.0F}, {1.7F, 1.0F}, {0.0F, 0.0F}, {1.0F, 1.0F}, {0.25F, 0.25F},
      {-std::numeric_limits<float>::infinity(), 0.0F}, {std::numeric_limits<float>::infinity(), 1.0F},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_volume(c.in), c.out) << c.in;
  // NaN compares false with everything, so a plain range check could let it through; it has to
  // come out as full volume.
  EXPECT_EQ(clamp_volume(std::nanf("")), 1.0F);
}

// Only the empty string and the exact text "Default" mean that no device is named. Anything else
// is kept as it is, including "default" in lower case and " Default" with its space.
TEST(Sound, OutputDeviceFromName) {
  EXPECT_EQ(output_device_from_name(""), std::nullopt);
  EXPECT_EQ(output_device_from_name("Default"), std::nullopt);
  EXPECT_EQ(output_device_from_name("default"), "default");
  EXPECT_EQ(output_device_from_name(" Default"), " Default");
  EXPECT_EQ(output_device_from_name("USB Headset"), "USB Headset");
}

// Two forms give a file name: a full path directly inside the folder, and a reference that starts
// with "/files/". A "." component is ignored, so "files/./a b.mp3" gives "a b.mp3". A folder that
// merely happens to be called files, as under Music, doesn't match, and neither does a relative
// path.
TEST(Sound, AFileOfTheFilesFolderIsNamedByItsFullPathOrItsReference) {
  const std::filesystem::path files = "/home/u/.local/share/Korvel/files";
  struct Case {
    std::string_view path;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"/home/u/.local/share/Korvel/files/4e1a.wav", "4e1a.wav"},
      {"/home/u/.local/share/Korvel/files/./a b.mp3", "a b.mp3"},
      {"/files/4e1a.wav", "4e1a.wav"},
      // Nothing that leaves the folder, nothing below it, nothing elsewhere.
      {"/files/../etc/passwd", std::nullopt},
      {"/files/sub/x.wav", std::nullopt},
      {"/files/", std::nullopt},
      {"/files/..", std::nullopt},
      {"/home/u/.local/share/Korvel/files/../db.sqlite", std::nullopt},
      {"/home/u/.local/share/Korvel/files/sub/x.wav", std::nullopt},
      {"/home/u/.local/share/Korvel/files", std::nullopt},
      {"/home/u/Music/files/x.wav", std::nullopt},
      {"files/x.wav", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sound_file_in_folder(c.path, files), c.name) << c.path;
  // A trailing slash adds an empty last component to a filesystem path; the folder must match with
  // it as well as without.
  EXPECT_EQ(sound_file_in_folder("/home/u/.local/share/Korvel/files/x.wav", files.string() + "/"), "x.wav");
}

}  // namespace
}  // namespace korvel::domain
