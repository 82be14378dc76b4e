/*
 * Runs stored settings text through parse_action_settings and interpolate_run_variables and
 * compares the dumped JSON with the expected text. index_run_variables turns the plugin catalog
 * into the table of names that leads to addresses in the run store, while global values come from
 * a map of their own. Parsing comes first and filling second, so an inserted value cannot change
 * the JSON structure. The later tests call the scanner, the single-name lookup, the index and the
 * collector of global names directly.
 */
#include "application/action_service/interpreter/placeholders.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::application::action_service::interpreter {
namespace {

using domain::JsonValue;
using domain::ScalarValue;

struct FillCase {
  const char* name;
  const char* settings;  // the stored settings text
  const char* sent;      // the arguments as compact JSON
};

void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

// Run values: a produced text, number and boolean; a routine argument with a dotted key; a global.
class Interpolation : public ::testing::TestWithParam<FillCase> {
 protected:
  Interpolation() {
    plugins.push_back(domain::CatalogPlugin{
        .name = "obs",
        .actions = {{.type = "scene",
                     .produces = {{.key = "name", .type = "string"},
                                  {.key = "count", .type = "number"},
                                  {.key = "live", .type = "boolean"}}}}});
    store.set("obs", "scene", "name", ScalarValue("abc"));
    store.set("obs", "scene", "count", ScalarValue(3.0));
    store.set("obs", "scene", "live", ScalarValue(true));
    // The key itself has a dot: in params.r1.a.b all that follows "r1." is taken as the key a.b.
    store.set("params", "r1", "a.b", ScalarValue(2.5));
    store.set("params", "r1", "loop", ScalarValue("{{obs.scene.name}}"));
    globals.insert_or_assign("v1", ScalarValue("{{y}}"));
  }
  std::vector<domain::CatalogPlugin> plugins;
  domain::RunStore store;
  GlobalValues globals;
};

TEST_P(Interpolation, FillsParsedValuesNeverTheText) {
  const auto& c = GetParam();
  const JsonValue args = parse_action_settings(std::string(c.settings));
  const JsonValue filled = interpolate_run_variables(args, index_run_variables(plugins), store, globals);
  EXPECT_EQ(filled.dump(), c.sent);
}

// A placeholder that is the whole text keeps the kind of its value, so a count of 3 goes out as
// 3.0; with a blank outside it the result is text and the count is written as 3. A placeholder
// ends at the first closing pair: in {{ {{obs.scene.name}} }} the name read is {{obs.scene.name,
// which is unknown and gives nothing, and the blank and braces after it stay.
INSTANTIATE_TEST_SUITE_P(
    Table, Interpolation,
    ::testing::Values(
        FillCase{"whole text reads a text", R"({"a":"{{ obs.scene.name }}"})", R"({"a":"abc"})"},
        FillCase{"whole text reads a number as a float", R"({"a":"{{obs.scene.count}}"})", R"({"a":3.0})"},
        FillCase{"whole text reads a boolean", R"({"a":"{{obs.scene.live}}"})", R"({"a":true})"},
        FillCase{"whole text reads nothing", R"({"a":"{{obs.scene.gone}}"})", R"({"a":""})"},
        FillCase{"white space outside makes a text", R"({"a":" {{obs.scene.count}}"})", R"({"a":" 3"})"},
        FillCase{"prefix and number", R"(["n={{params.r1.a.b}}"])", R"(["n=2.5"])"},
        FillCase{"prefix and nothing", R"(["n={{params.r1}}"])", R"(["n="])"},
        FillCase{"side by side", R"("{{obs.scene.name}}{{obs.scene.count}}")", R"("abc3")"},
        FillCase{"unclosed second", R"("{{obs.scene.name}} {{obs")", R"("abc {{obs")"},
        FillCase{"nested braces name", R"("{{ {{obs.scene.name}} }}")", R"(" }}")"},
        FillCase{"empty name", R"("x{{  }}y")", R"("xy")"},
        FillCase{"inserted text is not filled again", R"("[{{variables.v1}}]")", R"("[{{y}}]")"},
        FillCase{"param value holding a placeholder stays", R"("{{params.r1.loop}}")", R"("{{obs.scene.name}}")"},
        FillCase{"member names unchanged and sorted", R"({"z":1,"{{obs.scene.name}}":2,"b":[1.5,null]})",
                 R"({"b":[1.5,null],"z":1,"{{obs.scene.name}}":2})"},
        FillCase{"repeated member keeps its last value", R"({"a":1,"a":2})", R"({"a":2})"},
        FillCase{"integers stay integers", R"({"n":5,"m":-7})", R"({"m":-7,"n":5})"},
        FillCase{"variables with nothing after the dot", R"("{{variables.}}")", R"("")"},
        FillCase{"unreadable settings", R"({"a":)", R"({})"},
        FillCase{"a second document", R"({} {})", R"({})"}));

TEST(Interpolation, TooDeepSettingsAndAbsentSettingsSendAnEmptyObject) {
  // One level past the limit: 128 nested arrays give the empty object, while 127 still parse as an
  // array.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_action_settings(deep).dump(), "{}");
  EXPECT_EQ(parse_action_settings(std::nullopt).dump(), "{}");
  EXPECT_EQ(parse_action_settings(std::string(127, '[') + std::string(127, ']')).is_array(), true);
}

TEST(Interpolation, NonFiniteWholeTextValueIsNull) {
  domain::RunStore store;
  // JSON has no infinity, so a whole-text read of one goes out as null.
  store.set("params", "r", "k", ScalarValue(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(interpolate_run_variables(JsonValue("{{params.r.k}}"), {}, store, {}).dump(), "null");
}

TEST(FindPlaceholders, GivesOffsetsAndTrimmedNames) {
  // Offsets count bytes and the end is exclusive. The no-break space takes two bytes in UTF-8, so
  // the first placeholder covers bytes 1 to 8 and ends at 9; it is also trimmed from the name,
  // leaving x.
  const auto found = find_placeholders("a{{ x\u00a0}}b{{y}}");
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0], (Placeholder{1, 9, "x"}));
  EXPECT_EQ(found[1], (Placeholder{10, 15, "y"}));
}

TEST(LookupRunVariable, ParamsAndVariablesNamesAreNeverLookedUpInTheIndex) {
  domain::RunStore store;
  store.set("params", "uuid", "key", ScalarValue(1.0));
  store.set("params", "x", "y", ScalarValue(2.0));
  RunVariableIndex index;
  // Both index entries are decoys that lead to the value 2.0, which a lookup through the index
  // would return. Instead params names go straight to the store, and variables names to the global
  // values, empty here.
  index.insert_or_assign("params.uuid", RunAddress{"params", "x", "y"});
  index.insert_or_assign("variables.v", RunAddress{"params", "x", "y"});
  EXPECT_EQ(lookup_run_variable("params.uuid.key", index, store, {}), ScalarValue(1.0));
  EXPECT_EQ(lookup_run_variable("params.uuid", index, store, {}), std::nullopt);
  EXPECT_EQ(lookup_run_variable("variables.v", index, store, {}), std::nullopt);
}

TEST(IndexRunVariables, NamesProducedKeysAndEventFieldsLaterOnesWinning) {
  const std::vector<domain::CatalogPlugin> plugins{
      {.name = "p",
       .actions = {{.type = "act", .produces = {{.key = "k", .type = "string"}}}},
       .events = {{.type = "ev", .fields = {{.key = "f", .type = "number"}}}}},
      {.name = "p", .actions = {{.type = "act", .produces = {{.key = "k", .type = "number"}}}}},
  };
  const auto index = index_run_variables(plugins);
  // Both catalog entries declare act with key k under the plugin name p, so they share the one
  // name p.act.k.
  ASSERT_EQ(index.size(), 2U);
  EXPECT_EQ(index.at("p.ev.f").scope, "ev");
  EXPECT_EQ(index.at("p.act.k").name, "k");
}

TEST(CollectVariableRefs, WalksTextsButNotMemberNames) {
  const JsonValue args = JsonValue::parse(
      R"({"{{variables.name}}":["{{variables.a}}", {"x":"{{ variables.b }} {{variables.a}}"}], "n": 1})");
  // The name inside the member key is left out, and a, met twice, appears once because the result
  // is a set.
  EXPECT_EQ(collect_variable_refs(args), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace korvel::application::action_service::interpreter
