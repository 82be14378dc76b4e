/*
 * Feeds JSON texts to the plugin and iconset manifest parsers and to the lookup of a declared
 * name, and compares the values read or the exact failure. Most plugin texts come from a helper
 * that appends members to a valid manifest, so a refusal stems from the appended part and its
 * column can be worked out. Failures are compared by message, position and kind, Data or Syntax,
 * so rewording a message breaks these tests. Two tables drive the refusals and the iconset cases,
 * one test run per row, with no state shared between them.
 */
#include "packages/manifest/manifest_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::packages::manifest {
namespace {

// Depth 2 gives "[[]]"; the innermost array is empty.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The four required texts and an empty action list, with `extra` members appended.
std::string with(const std::string& extra) {
  // The fixed part before `extra` is 72 characters long, so appended text starts at column 73,
  // which the expected positions below rely on. `extra` must begin with its own comma.
  return R"({"name":"p","title":"T","version":"1.0.0","description":"D","actions":[])" + extra + "}";
}

TEST(PluginManifest, TheRequiredKeysAloneReadWithEveryOptionalOneAbsent) {
  auto read = parse_plugin_manifest(with(""));
  ASSERT_TRUE(read) << read.error().message;
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(*read, (domain::RawManifest{.name = "p", .title = "T", .version = "1.0.0", .description = "D"}));
}

// Unknown keys are skipped whatever they hold, even when repeated: "type" is a nested object here
// and "unknown" appears twice. Null means absent for optional texts such as "icon" and "options",
// but a null inside an operand is data and is kept.
TEST(PluginManifest, EveryRecordIsReadWithItsKeysAndNullMeansAbsent) {
  const std::string text = R"({
    "type": {"deep": [[[[{"x": 1}]]]]}, "name": "clock", "title": "Clock", "version": "2.1.0",
    "main": "index.js", "description": "Shows the time", "icon": null, "editor": "ui/editor.html",
    "editorPlacement": "navigation", "apiVersion": 1, "unknown": 1, "unknown": 2,
    "actions": [{"name": "Tick", "type": "tick", "context": "item", "extra": {},
                 "produces": [{"key": "now", "name": "Now", "type": "string"}]}],
    "sources": [{"key": "zone", "name": "Zone", "type": "string", "resolve": "query", "operand": {"options": "zones"},
                 "params": [{"key": "fmt", "name": "Format", "editor": "text", "options": null}]}],
    "events": [{"type": "alarm", "name": "Alarm",
                "fields": [{"key": "at", "name": "At", "type": "number", "operand": [1, {"a": null}]}]}]
  })";
  auto read = parse_plugin_manifest(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->name, "clock");
  EXPECT_EQ(read->main, "index.js");
  EXPECT_EQ(read->icon, std::nullopt);
  EXPECT_EQ(read->editor, "ui/editor.html");
  EXPECT_EQ(read->editor_placement, "navigation");
  EXPECT_EQ(read->api_version, 1u);
  // The size checks have to be ASSERTs: they stop the test before an element of an empty list is
  // read, which would be undefined.
  ASSERT_EQ(read->actions.size(), 1u);
  EXPECT_EQ(read->actions[0], (domain::RawAction{.name = "Tick", .type = "tick", .produces = {{"now", "Now", "string"}},
                                                 .context = "item"}));
  ASSERT_EQ(read->sources.size(), 1u);
  EXPECT_EQ(read->sources[0].resolve, "query");
  // The braced pair builds an object with one member, {"options": "zones"}, and not an array of
  // two texts.
  EXPECT_EQ(read->sources[0].operand, (domain::JsonValue{{"options", "zones"}}));
  EXPECT_EQ(read->sources[0].params, (std::vector<domain::RawSourceParam>{{"fmt", "Format", "text", std::nullopt}}));
  ASSERT_EQ(read->events.size(), 1u);
  EXPECT_EQ(read->events[0].fields[0].operand, domain::JsonValue::parse(R"([1, {"a": null}])"));
}

// One row of the table: the text to parse and the failure it must give.
struct Refusal {
  std::string text;
  std::string message;
  ManifestFailure failure;
};

class PluginManifestRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PluginManifestRefusals, FailWithTheReadersMessageAndPosition) {
  auto read = parse_plugin_manifest(GetParam().text);
  // Stops here on an unexpected success, because reading error() from a result that holds a value
  // is undefined.
  ASSERT_FALSE(read) << GetParam().text;
  EXPECT_EQ(read.error().message, GetParam().message);
  EXPECT_EQ(read.error().failure, GetParam().failure);
}

constexpr auto Data = ManifestFailure::Data;
constexpr auto Syntax = ManifestFailure::Syntax;

// A wrong value is reported at its first character: after 72 fixed characters, `,"apiVersion":`
// takes 14 more, so the value stands at column 87. A duplicate is reported at the opening quote of
// the second key, and a missing field at the closing brace of its object. 4294967296 is 2^32, one
// more than u32 can hold. A byte order mark is not skipped. In the last row the operand starts
// after column 127 and its 125th bracket, at column 252, is one too many.
INSTANTIATE_TEST_SUITE_P(
    Texts, PluginManifestRefusals,
    ::testing::Values(
        Refusal{R"({"name":"p","title":"T","version":"1","description":"D"})", "missing field `actions` at line 1 column 56", Data},
        Refusal{R"({"name":"p","version":"1","description":"D"})", "missing field `title` at line 1 column 44", Data},
        Refusal{with(R"(,"sources":null)"), "invalid type: null, expected a sequence at line 1 column 84", Data},
        Refusal{with(R"(,"apiVersion":"1")"), "invalid type: string \"1\", expected u32 at line 1 column 87", Data},
        Refusal{with(R"(,"apiVersion":1.0)"), "invalid type: floating point `1.0`, expected u32 at line 1 column 87", Data},
        Refusal{with(R"(,"apiVersion":1e0)"), "invalid type: floating point `1.0`, expected u32 at line 1 column 87", Data},
        Refusal{with(R"(,"apiVersion":-1)"), "invalid value: integer `-1`, expected u32 at line 1 column 87", Data},
        Refusal{with(R"(,"apiVersion":4294967296)"), "invalid value: integer `4294967296`, expected u32 at line 1 column 87", Data},
        Refusal{with(R"(,"name":"q")"), "duplicate field `name` at line 1 column 74", Data},
        Refusal{R"({"main":null,"main":"a.js"})", "duplicate field `main` at line 1 column 14", Data},
        Refusal{R"({"title":5})", "invalid type: integer `5`, expected a string at line 1 column 10", Data},
        Refusal{R"({"name":"p","title":"T","version":"1","description":"D","actions":["tick"]})",
                "invalid type: string \"tick\", expected struct RawAction at line 1 column 68", Data},
        Refusal{R"({"name":"p","title":"T","version":"1","description":"D","actions":[{"name":"N"}]})",
                "missing field `type` at line 1 column 79", Data},
        Refusal{R"(["p","T","1",null,"D",[]])", "invalid type: sequence, expected struct RawManifest at line 1 column 1", Data},
        Refusal{"\"p\"", "invalid type: string \"p\", expected struct RawManifest at line 1 column 1", Data},
        Refusal{"\xEF\xBB\xBF" + with(""), "expected value at line 1 column 1", Syntax},
        Refusal{with("") + "{}", "trailing characters at line 1 column 74", Syntax},
        Refusal{R"({"name":"p",})", "trailing comma at line 1 column 13", Syntax},
        Refusal{R"({"name":"p" // note
})", "expected `,` or `}` at line 1 column 13", Syntax},
        Refusal{R"({"name":"p")", "EOF while parsing an object at line 1 column 12", Syntax},
        Refusal{with(R"(,"sources":[{"key":"k","name":"n","type":"t","operand":)" + nested(200) + "}]"),
                "recursion limit exceeded at line 1 column 252", Syntax}));

// The limit applies to values that are kept, as an operand is. The manifest object, the sources
// list and the source object take levels 1 to 3, so 3 + 124 = 127 still passes. An unknown key's
// value is only skipped over, and 5000 levels do no harm there.
TEST(PluginManifest, BuiltValuesMayNestTo127LevelsWhileSkippedValuesNestFreely) {
  // The operand of a source starts at level 4: 124 brackets reach level 127, one more is refused.
  const auto operand = [](std::size_t depth) {
    return with(R"(,"sources":[{"key":"k","name":"n","type":"t","operand":)" + nested(depth) + "}]");
  };
  EXPECT_TRUE(parse_plugin_manifest(operand(124)));
  auto deeper = parse_plugin_manifest(operand(125));
  ASSERT_FALSE(deeper);
  EXPECT_TRUE(deeper.error().message.starts_with("recursion limit exceeded")) << deeper.error().message;
  EXPECT_TRUE(parse_plugin_manifest(with(R"(,"skipped":)" + nested(5000))));
}

// Empty texts, a version that is no version, an unusual API version and two actions of the same
// type all parse. Whoever uses the result has to judge these things separately.
TEST(PluginManifest, ContentIsNotChecked) {
  auto read = parse_plugin_manifest(
      R"({"name":"","title":"","version":"x","description":"","apiVersion":7,"context":"Item",
          "actions":[{"name":"a","type":"same","context":"Item"},{"name":"b","type":"same"}]})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->actions.size(), 2u);
  EXPECT_EQ(read->api_version, 7u);
}

// A row with a manifest expects success and its message is not looked at; without one, message and
// failure are compared. The default kind lets most refusals leave it out.
struct IconsetCase {
  std::string text;
  std::optional<IconsetManifest> manifest;
  std::string message;
  ManifestFailure failure = ManifestFailure::Data;
};

class IconsetManifests : public ::testing::TestWithParam<IconsetCase> {};

TEST_P(IconsetManifests, ReadOrFailWithTheirMessage) {
  auto read = parse_iconset_manifest(GetParam().text);
  // The optional itself selects the branch, so a row cannot expect both a value and an error.
  if (GetParam().manifest) {
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, *GetParam().manifest);
  } else {
    ASSERT_FALSE(read) << GetParam().text;
    EXPECT_EQ(read.error().message, GetParam().message);
    EXPECT_EQ(read.error().failure, GetParam().failure);
  }
}

// Every key is optional, so "{}" gives a default manifest, and "name" is skipped as unknown.
// Variant names are case-sensitive. A value that is not a string fails differently by key: for
// "type" and "color" it is a Syntax failure, "expected value", while for "version" it is a Data
// failure naming the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Texts, IconsetManifests,
    ::testing::Values(
        IconsetCase{"{}", IconsetManifest{}, ""},
        IconsetCase{R"({"type":"iconset","version":"1.2.0","title":"Glyphs","color":"fill","name":"glyphs"})",
                    IconsetManifest{domain::PackageType::Iconset, "1.2.0", "Glyphs", domain::IconColorMode::Fill}, ""},
        IconsetCase{R"({"type":"plugin","color":null})", IconsetManifest{.type = domain::PackageType::Plugin}, ""},
        IconsetCase{R"({"type":"Iconset"})", std::nullopt,
                    "unknown variant `Iconset`, expected `plugin` or `iconset` at line 1 column 9"},
        IconsetCase{R"({"color":"Fill"})", std::nullopt,
                    "unknown variant `Fill`, expected one of `stroke`, `fill`, `original` at line 1 column 10"},
        IconsetCase{R"({"color":1})", std::nullopt, "expected value at line 1 column 10", ManifestFailure::Syntax},
        IconsetCase{R"({"type":true})", std::nullopt, "expected value at line 1 column 9", ManifestFailure::Syntax},
        IconsetCase{R"({"version":1})", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 12"},
        IconsetCase{R"({"title":"a","title":"b"})", std::nullopt, "duplicate field `title` at line 1 column 14"},
        IconsetCase{R"("glyphs")", std::nullopt, "invalid type: string \"glyphs\", expected struct IconsetManifest at line 1 column 1"},
        IconsetCase{R"({} x)", std::nullopt, "trailing characters at line 1 column 4", ManifestFailure::Syntax}));

// Finds the name even where the full plugin parser would refuse the manifest, as with a numeric
// title. The text must still be complete JSON: cut off after the name, it yields nothing, although
// the name had already been seen.
TEST(DeclaredName, IsTheStringNameOfAnObjectOnly) {
  EXPECT_EQ(declared_name(R"({"name":"clock","title":5})"), "clock");
  EXPECT_EQ(declared_name(R"({"name":5})"), std::nullopt);
  EXPECT_EQ(declared_name(R"({"name":"clock",)"), std::nullopt);
  EXPECT_EQ(declared_name(R"(["clock"])"), std::nullopt);
}

}  // namespace
}  // namespace korvel::packages::manifest
