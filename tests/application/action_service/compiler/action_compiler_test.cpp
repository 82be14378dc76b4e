/*
 * Exercises ActionCompiler by filling in-memory rows, compiling a list or a single action, and
 * comparing the resulting steps and log lines exactly. The fixture shares one StoredRows and one
 * FakeCatalog with the code under test, so a test edits them and the next compilation sees the
 * change. Unusable data is expected to drop a step, sometimes with a log line, while a row read
 * that fails is expected to fail the whole compilation. Log events pile up during a test, so
 * several tests clear the capture before counting again.
 */
#include "application/action_service/compiler/action_compiler.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "application/action_service/compiler/fake_source.hpp"
#include "support/log/capture.hpp"

namespace korvel::application::action_service::compiler {
namespace {

using domain::Action;
using domain::Condition;
using domain::DomainError;
using domain::Operand;
using domain::PluginActionContext;
using domain::SourceKind;
using domain::SourceRef;
using domain::Step;
using support::log::Level;
using testing::FakeCatalog;
using testing::FakeSource;
using testing::StoredRows;
using Steps = std::vector<Step>;

// The item that compile and its wrappers use unless a test passes another context; rows keyed by
// 500 belong to it.
constexpr std::int32_t item_id = 500;

// Builds a built-in action. The lower-case group matters: an action in group "System" is expected
// to be treated as a plugin action. The uuid follows from the kind, so a log field can be
// predicted, as "hotkey" gives "uuid-hotkey".
Action sys(std::string kind, std::optional<std::string> settings = std::nullopt, bool enabled = true) {
  Action action;
  action.kind = std::move(kind);
  action.group = "system";
  // Reads action.kind because the parameter kind has already been moved from.
  action.uuid = "uuid-" + action.kind;
  action.settings = std::move(settings);
  action.enabled = enabled;
  return action;
}

Action plugin(std::string group, std::string kind) {
  Action action;
  action.kind = std::move(kind);
  action.group = std::move(group);
  action.uuid = "uuid-" + action.kind;
  // The odd spacing shows up any reformatting: if the settings were parsed and written out again,
  // the text would no longer match.
  action.settings = R"({ "raw":  true })";
  return action;
}

// Fixes the id before the action is stored, so child lists can be attached to it by number.
// StoredRows::add_list replaces only an id of 0.
Action with_id(Action action, std::int32_t id) {
  action.id = id;
  return action;
}

// Splices args in as raw JSON without escaping, so a caller can also pass a value of the wrong
// shape, such as "[]". call("r-1") gives {"routineUuid":"r-1","args":{}}.
std::string call(const std::string& routine_uuid, const std::string& args = "{}") {
  return R"({"routineUuid":")" + routine_uuid + R"(","args":)" + args + "}";
}

// The smallest condition used here that still reads: an "and" over no parts, which compiles to
// Condition::And{}.
const char* const always = R"({"condition":{"type":"and","conditions":[]}})";

// A captured log event cut down to level and message, so that a whole sequence of lines can be
// compared with one EXPECT_EQ.
struct Line {
  Level level;
  std::string message;
  friend bool operator==(const Line&, const Line&) = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print a Line when a
// comparison fails; it has to stay in the namespace of Line.
void PrintTo(const Line& line, std::ostream* out) {
  *out << support::log::level_name(line.level) << " " << line.message;
}

// Members are initialised in the order they are declared, so rows must stay above stored, and
// catalog above compiler.
class CompilerTest : public ::testing::Test {
 protected:
  // Runs after the compiler member has been built. The compiler still sees this list because it
  // was given a pointer to the catalog.
  CompilerTest() {
    // The key "out" is both a value produced by item-act and a query source, so its kind depends
    // on whether a reference names the action. "vol" and "temp" differ only in the query flag, and
    // item-act and free-act in whether they can run without an item.
    catalog->list = {CatalogPlugin{
        .name = "deck.tools",
        .actions = {CatalogAction{.type = "item-act", .produces = {{.key = "out", .type = "string"}}, .standalone = false},
                    CatalogAction{.type = "free-act", .standalone = true}},
        .sources = {CatalogSource{.key = "vol", .query = false}, CatalogSource{.key = "temp", .query = true},
                    CatalogSource{.key = "out", .query = true}},
        .events = {CatalogEvent{.type = "changed", .fields = {{.key = "level", .type = "number"}}}},
    }};
  }

  // Makes a new source over the same rows for each call and starts at routine depth 0. The error
  // stays in the result, for tests that expect a failure.
  domain::Result<Steps> compile(std::int32_t list_id, ItemContext item = ItemContext::of(item_id)) {
    FakeSource source(rows);
    return compiler.compile_list(source, item, list_id, 0);
  }
  // For lists that must compile. A failure is recorded and an empty program returned, so the test
  // goes on instead of dereferencing a result without a value.
  Steps compiled(std::int32_t list_id, ItemContext item = ItemContext::of(item_id)) {
    auto steps = compile(list_id, item);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(steps.has_value()) << steps.error().to_string();
    return steps ? *steps : Steps{};
  }
  // Stores the action as a new list of one, which also gives it an id if it has none.
  Steps compiled_one(Action action, ItemContext item = ItemContext::of(item_id)) {
    return compiled(rows->add_list({std::move(action)}), item);
  }
  // Keeps only events logged under the compiler's own target, in the order they were logged.
  std::vector<Line> lines() const {
    std::vector<Line> result;
    for (const auto& event : logs.events()) {
      if (event.target == log_target) result.push_back({event.level, event.message});
    }
    return result;
  }

  std::shared_ptr<StoredRows> rows = std::make_shared<StoredRows>();
  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
  // The index that the compiler's draw function returns. It is read at the time of each draw, so a
  // test may change it between compilations.
  std::size_t forced_draw = 0;
  // Records how many choices each draw was offered, which also shows when no draw took place.
  std::vector<std::size_t> draws_offered;
  FakeSource stored{rows};
  // The lambda captures this and replaces the random draw with forced_draw, which makes the choice
  // of a random-action repeatable.
  ActionCompiler compiler{
      catalog,
      [this](std::size_t n) {
        draws_offered.push_back(n);
        return forced_draw;
      }};
  // Captures from construction to the end of the test; logs.sink().clear() starts a fresh count in
  // between.
  support::log::ScopedCapture logs;
};

TEST_F(CompilerTest, TriggerTypesAreReadExactlyAndAMissingTriggerGivesAnEmptyProgram) {
  rows->triggers[item_id] = {CompilerTrigger{domain::TriggerType::Release, rows->add_list({sys("go-back")})}};

  // Trigger names are matched by exact case, and an unknown name is an error, not an empty
  // program.
  auto capitalised = compiler.compile_item_trigger(stored, "Press", item_id);
  ASSERT_FALSE(capitalised.has_value());
  EXPECT_EQ(capitalised.error(), DomainError::invalid_item_state("unknown TriggerType: 'Press'"));

  // The item has only a release trigger, so "press" is a valid name with nothing behind it; item
  // 999 has no triggers at all. Both count as success with no steps.
  EXPECT_EQ(compiler.compile_item_trigger(stored, "press", item_id), Steps{});
  EXPECT_EQ(compiler.compile_item_trigger(stored, "press", 999), Steps{});
  EXPECT_EQ(compiler.compile_item_trigger(stored, "release", item_id), Steps{Step::GoBack{}});
  EXPECT_TRUE(lines().empty());

  // The same call succeeded a few lines above, so the error can only come from the read that now
  // fails.
  rows->failing.insert("list_triggers " + std::to_string(item_id));
  EXPECT_EQ(compiler.compile_item_trigger(stored, "release", item_id).error(),
            testing::read_failure("list_triggers " + std::to_string(item_id)));
}

TEST_F(CompilerTest, DisabledActionsAndUnknownKindsAreCompiledAwaySilently) {
  // An enabled hotkey with unreadable settings logs a warning, so the silence expected here shows
  // that a disabled action is dropped before its settings matter. "Go-Back" is dropped as an
  // unknown kind because kinds are compared by exact case.
  const auto list = rows->add_list({sys("hotkey", "{broken", false), sys("no-such-kind"), sys("Go-Back"),
                                    sys("go-back")});
  EXPECT_EQ(compiled(list), Steps{Step::GoBack{}});
  EXPECT_TRUE(lines().empty());
}

TEST_F(CompilerTest, ItemBoundActionsNeedTheRunsItem) {
  const auto list = rows->add_list({sys("next-state"), sys("delay", R"({"ms":100})"),
                                    plugin("deck.tools", "item-act"), plugin("deck.tools", "free-act")});
  // Taken after storing, so the expected plugin steps carry the ids and positions that add_list
  // assigned. The reference survives later add_list calls because a std::map does not move its
  // elements.
  const auto& actions = rows->lists[list];

  // Without an item, next-state and item-act drop out while delay and free-act remain. A delay is
  // a pair of seconds and nanoseconds: 100 ms becomes {0, 100'000'000}.
  EXPECT_EQ(compiled(list, ItemContext::none()),
            (Steps{Step::Delay{{0, 100'000'000}}, Step::PluginAction{actions[3], PluginActionContext::Standalone}}));
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {Level::debug, "next-state action compiled away: no item context (item-less run)"},
                         {Level::warn, "Plugin Item Action compiled away: no item context (item-less run)"},
                     }));
  auto warning = logs.find("Plugin Item Action compiled away: no item context (item-less run)");
  ASSERT_EQ(warning.size(), 1U);
  EXPECT_EQ(warning[0].field("plugin"), "deck.tools");
  EXPECT_EQ(warning[0].field("action_kind"), "item-act");

  // With an item all four remain. The context follows the catalog's declaration, not the run:
  // free-act is still Standalone although an item is present.
  EXPECT_EQ(compiled(list), (Steps{Step::AdvanceState{}, Step::Delay{{0, 100'000'000}},
                                   Step::PluginAction{actions[2], PluginActionContext::Item},
                                   Step::PluginAction{actions[3], PluginActionContext::Standalone}}));

  logs.sink().clear();
  // The settings "not json" do not change the outcome: the missing item is what gets logged for
  // change-state.
  const auto others = rows->add_list({sys("random-state"), sys("change-state", "not json"), sys("go-back")});
  EXPECT_EQ(compiled(others, ItemContext::none()), Steps{Step::GoBack{}});
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {Level::debug, "random-state action compiled away: no item context (item-less run)"},
                         {Level::debug, "change-state action compiled away: no item context (item-less run)"},
                     }));
}

TEST_F(CompilerTest, PluginActionsTheCatalogDoesNotKnowOrCannotReadAreNotGated) {
  // Three ways to miss the catalog: an unknown plugin, an undeclared action of a known plugin, and
  // "System", which differs from the built-in group by its capital letter.
  const auto list = rows->add_list({plugin("other.plugin", "x"), plugin("deck.tools", "undeclared"),
                                    plugin("System", "go-back")});
  Steps expected;
  // What the catalog cannot classify is passed on with the Item context, even though this run has
  // no item.
  for (const auto& action : rows->lists[list]) expected.push_back(Step::PluginAction{action, PluginActionContext::Item});
  EXPECT_EQ(compiled(list, ItemContext::none()), expected);
  EXPECT_TRUE(lines().empty());
  // The action travels whole, its settings text unparsed.
  EXPECT_EQ(std::get<Step::PluginAction>(expected[0].value).action.settings, R"({ "raw":  true })");

  // From here on the catalog read itself fails. Even free-act, which is declared standalone, then
  // gets the Item context, and item-act is no longer dropped.
  catalog->failure = DomainError::infrastructure("catalog lock poisoned");
  const auto gated = rows->add_list({plugin("deck.tools", "item-act"), plugin("deck.tools", "free-act")});
  auto steps = compiled(gated, ItemContext::none());
  ASSERT_EQ(steps.size(), 2U);
  for (const auto& step : steps) {
    EXPECT_EQ(std::get<Step::PluginAction>(step.value).context, PluginActionContext::Item);
  }
  auto warnings = logs.find("Failed to read plugin catalog; not gating plugin action", log_target);
  // One warning for each plugin action, not one for the compilation.
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].level, Level::warn);
  EXPECT_EQ(warnings[0].field("error"), "Infrastructure error: catalog lock poisoned");
}

TEST_F(CompilerTest, AFailingReadEndsTheWholeCompilation) {
  const auto list = rows->add_list({sys("go-back"), sys("delay", R"({"ms":1})"), sys("if-else", always)});
  const auto if_else_id = rows->lists[list][2].id;
  // The read that fails belongs to the third action, in a nested branch. The steps already made
  // from go-back and delay are not returned; the caller gets only the error.
  rows->failing.insert("find_child_list " + std::to_string(if_else_id) + " then");
  EXPECT_EQ(compile(list).error(), testing::read_failure("find_child_list " + std::to_string(if_else_id) + " then"));

  // Here the failing read is that of the outermost list. Without this entry the fake would give an
  // empty list for the unknown id 77.
  rows->failing.insert("list_actions 77");
  EXPECT_EQ(compile(77).error(), testing::read_failure("list_actions 77"));
}

TEST_F(CompilerTest, EventsCarryTheirFilterApartFromTheSteps) {
  const auto list = rows->add_list({sys("go-back")});

  // No filter text leaves the filter empty; this differs from an empty text, which is one of the
  // failures below.
  auto plain = compiler.compile_event(stored, ItemContext::none(), list, std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->steps, Steps{Step::GoBack{}});
  EXPECT_FALSE(plain->filter.has_value());

  auto filtered = compiler.compile_event(
      stored, ItemContext::none(), list,
      R"( {"type":"predicate","source":{"group":"deck.tools","key":"level","action":"changed"},"op":"gt","operand":{"type":"number","value":3}} )");
  ASSERT_TRUE(filtered.has_value());
  // The key "level" is a field of the declared event "changed", so the source is of kind Run. The
  // JSON number 3 becomes the operand 3.0.
  const Condition expected{Condition::Predicate{SourceRef{"deck.tools", "level", nullptr, SourceKind::Run, "changed"},
                                                 domain::ComparisonOp::Gt, Operand{3.0}}};
  EXPECT_EQ(filtered->filter, expected);

  // Unlike an if-else with a bad condition, which is dropped silently, an event filter that does
  // not read fails the compilation. The messages give exact positions: the valid object in the
  // last case is 30 characters long, so the stray x stands at column 31.
  const std::pair<const char*, const char*> failures[] = {
      {"{}", "Infrastructure error: missing field `type` at line 1 column 2"},
      {"", "Infrastructure error: EOF while parsing a value at line 1 column 1"},
      {"null", "Infrastructure error: invalid type: null, expected internally tagged enum RawCondition at line 1 column 1"},
      {R"({"type":"and","conditions":[]}x)", "Infrastructure error: trailing characters at line 1 column 31"},
  };
  for (const auto& [text, message] : failures) {
    auto failed = compiler.compile_event(stored, ItemContext::none(), list, text);
    ASSERT_FALSE(failed.has_value()) << text;
    EXPECT_EQ(failed.error().kind(), domain::DomainErrorKind::Infrastructure);
    EXPECT_EQ(failed.error().to_string(), message);
  }
}

TEST_F(CompilerTest, SourceKindsComeFromTheCatalog) {
  struct Case {
    RawSourceRef reference;
    SourceKind kind;
  };
  // "params" is Run, as is a key that the named action or event supplies. Otherwise the source's
  // query flag decides between Query and Variable, and anything undeclared is Variable. So "out"
  // is Run with item-act and Query without it, while "temp" stays Query even with item-act, which
  // does not produce it. The last case shows that plugin names are compared by exact case.
  const Case cases[] = {
      {{"params", "p", nullptr, {}}, SourceKind::Run},
      {{"unknown.plugin", "temp", nullptr, {}}, SourceKind::Variable},
      {{"deck.tools", "temp", nullptr, {}}, SourceKind::Query},
      {{"deck.tools", "vol", nullptr, {}}, SourceKind::Variable},
      {{"deck.tools", "missing", nullptr, {}}, SourceKind::Variable},
      {{"deck.tools", "out", nullptr, "item-act"}, SourceKind::Run},
      {{"deck.tools", "out", nullptr, {}}, SourceKind::Query},
      {{"deck.tools", "level", nullptr, "changed"}, SourceKind::Run},
      {{"deck.tools", "temp", nullptr, "item-act"}, SourceKind::Query},
      {{"Deck.tools", "temp", nullptr, {}}, SourceKind::Variable},
  };
  for (const auto& c : cases) {
    auto lowered = compiler.compile_source_ref(c.reference);
    EXPECT_EQ(lowered.kind, c.kind) << c.reference.group << " " << c.reference.key;
    EXPECT_EQ(lowered.group, c.reference.group);
    EXPECT_EQ(lowered.action, c.reference.action);
  }

  catalog->failure = DomainError::infrastructure("unreadable");
  // Resets the counter so that the next check can show that "params" is settled without reading
  // the catalog.
  catalog->reads = 0;
  EXPECT_EQ(compiler.compile_source_ref({"params", "p", nullptr, {}}).kind, SourceKind::Run);
  EXPECT_EQ(catalog->reads.load(), 0U);
  EXPECT_TRUE(lines().empty());
  // With an unreadable catalog both references fall back to Variable, although the table above
  // expects Query for the first and Run for the second.
  EXPECT_EQ(compiler.compile_source_ref({"deck.tools", "temp", nullptr, {}}).kind, SourceKind::Variable);
  EXPECT_EQ(compiler.compile_source_ref({"deck.tools", "out", nullptr, "item-act"}).kind, SourceKind::Variable);
  auto warnings = logs.find("Failed to read plugin catalog; defaulting source kind to Variable", log_target);
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[1].field("error"), "Infrastructure error: unreadable");
}

TEST_F(CompilerTest, IfElseCompilesItsConditionAndBothBranches) {
  const auto settings = R"({"condition":{"type":"predicate","source":{"group":"g","key":"k","args":[1]},"op":"eq","operand":{"type":"string","value":"3"}}})";
  // The ids are set by hand because the child lists have to be attached before the outer action is
  // stored.
  auto outer = with_id(sys("if-else", settings), 9001);
  auto inner = with_id(sys("if-else", always), 9002);
  // The branch mixes a disabled action, a nested if-else and a zero delay. The first leaves no
  // trace, so the compiled branch has two steps, and a delay of 0 ms equals the default
  // Step::Delay{}.
  rows->add_child(9001, "then", rows->add_list({sys("go-back", {}, false), inner, sys("delay", R"({"ms":0})")}));
  rows->add_child(9001, "else", rows->add_list({sys("next-state")}));
  rows->add_child(9002, "else", rows->add_list({sys("go-back")}));

  // The operand is declared as a string, so "3" stays text and does not become a number. The
  // plugin "g" is not in the catalog, hence Variable.
  const Condition condition{Condition::Predicate{
      SourceRef{"g", "k", domain::JsonValue::parse("[1]"), SourceKind::Variable, std::nullopt},
      domain::ComparisonOp::Eq, Operand{std::string("3")}}};
  // Action 9002 has no "then" list, which compiles to an empty branch rather than dropping the
  // whole step.
  const Step inner_step = Step::IfElse{Condition{Condition::And{}}, {}, {Step::GoBack{}}};
  EXPECT_EQ(compiled_one(outer),
            (Steps{Step::IfElse{condition, {inner_step, Step::Delay{}}, {Step::AdvanceState{}}}}));

  // Without settings, or with settings that do not read, there is no step and no line.
  for (std::optional<std::string> broken : {std::optional<std::string>{}, std::optional<std::string>{"x"},
                                            std::optional<std::string>{"{}"}}) {
    EXPECT_EQ(compiled_one(sys("if-else", broken)), Steps{});
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(CompilerTest, ChildListsThatFormACycleAreCompiledAwayNotEntered) {
  const auto list = rows->add_list({with_id(sys("if-else", always), 42), sys("go-back")});
  // The "then" branch of action 42 leads back to the list that holds it, a cycle of one step.
  rows->add_child(42, "then", list);
  rows->add_child(42, "else", rows->add_list({with_id(sys("random-action"), 43)}));
  // The id of the list made in the call above is read back from the map, so that action 43 can be
  // pointed at its own list.
  const auto else_list = rows->child_lists[{42, "else"}];
  rows->add_child(43, "actions", else_list);

  // Only the repeated list is cut. The if-else keeps its place with two empty branches, and the
  // go-back after it still compiles.
  EXPECT_EQ(compiled(list), (Steps{Step::IfElse{Condition{Condition::And{}}, {}, {}}, Step::GoBack{}}));
  auto warnings = logs.find("Child action list compiled away: it is already being compiled (a cycle of child lists)",
                            log_target);
  // The order of the warnings shows that the "then" branch is compiled before the "else" branch.
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].field("role"), "then");
  EXPECT_EQ(warnings[0].field("action_list_id"), std::to_string(list));
  EXPECT_EQ(warnings[1].field("role"), "actions");
}

TEST_F(CompilerTest, SharedAndDeeplyNestedChildListsStayWithinTheLimits) {
  // Both limits are lowered so that small data reaches them.
  const ActionCompiler limited{catalog, thread_random_draw,
                               CompilerLimits{.max_compiled_actions = 50, .max_list_nesting = 4}};
  FakeSource source(rows);

  // Each level holds two if-else actions whose "then" is the same next level: 2^12 branch copies.
  std::int32_t below = rows->add_list({sys("go-back")});
  for (int level = 0; level < 12; ++level) {
    auto first = sys("if-else", always);
    auto second = sys("if-else", always);
    // The ids are drawn from the shared counter before storing, because add_child needs them
    // first; add_list then leaves them as they are.
    first.id = rows->next_id++;
    second.id = rows->next_id++;
    rows->add_child(first.id, "then", below);
    rows->add_child(second.id, "then", below);
    // Only 25 actions are stored in the end, but following every branch would visit 8190 if-else
    // actions (2 + 4 + ... + 4096) and 4096 go-backs.
    below = rows->add_list({first, second});
  }
  const ActionCompiler wide{catalog, thread_random_draw, CompilerLimits{.max_compiled_actions = 50}};
  // Reaching the limit drops the remaining actions but is not an error, so the compilation still
  // gives a value.
  ASSERT_TRUE(wide.compile_list(source, ItemContext::none(), below, 0).has_value());
  auto capped = logs.find("Action compiled away: the compilation reached its limit of compiled actions", log_target);
  // The warning comes once for the compilation, however many actions are dropped after the limit.
  ASSERT_EQ(capped.size(), 1U);
  EXPECT_EQ(capped[0].level, Level::warn);
  EXPECT_EQ(capped[0].field("max_actions"), "50");

  // A chain of branches: the list at the fourth level is compiled away.
  std::int32_t inner = rows->add_list({sys("go-back")});
  // Wraps the go-back list in four if-else actions, giving five lists in all. Counting the
  // outermost as level 0, the go-back list is at level 4.
  for (int level = 0; level < 4; ++level) {
    auto nest = sys("if-else", always);
    nest.id = rows->next_id++;
    rows->add_child(nest.id, "then", inner);
    inner = rows->add_list({nest});
  }
  auto chain = limited.compile_list(source, ItemContext::none(), inner, 0);
  ASSERT_TRUE(chain.has_value());
  // The innermost if-else survives with an empty branch, as its go-back list is the one cut. Read
  // upwards from here, each step wraps the one before it.
  const Step empty = Step::IfElse{Condition{Condition::And{}}, {}, {}};
  const Step level3 = Step::IfElse{Condition{Condition::And{}}, {empty}, {}};
  const Step level2 = Step::IfElse{Condition{Condition::And{}}, {level3}, {}};
  EXPECT_EQ(*chain, (Steps{Step::IfElse{Condition{Condition::And{}}, {level2}, {}}}));
  auto deep = logs.find("Child action list compiled away: action lists nest deeper than the limit", log_target);
  ASSERT_EQ(deep.size(), 1U);
  EXPECT_EQ(deep[0].field("max_nesting"), "4");
}

TEST_F(CompilerTest, SettingsBasedKindsBecomeTheirSteps) {
  using domain::Key;
  using domain::Modifier;
  // One stored action and the whole program expected from it; an empty program means the action is
  // dropped.
  struct Case {
    Action action;
    Steps expected;
  };
  // A delay splits its milliseconds: 1500 gives 1 s and 500'000'000 ns, and the largest unsigned
  // 64-bit value still fits; negative and fractional values are dropped. The repeated "shift" is
  // merged. stop-sound falls back to no tag when its name is missing, empty or unreadable, but
  // keeps the blank in " t". Volumes are held to 0 through 1, so 2.5 and 1e39 give 1 and -3 gives
  // 0. The device "Default" counts as none, while "default" is kept as a name. set-variable takes
  // its target from uuid or variableUuid.
  const Case cases[] = {
      {sys("delay", R"({"ms":1500})"), {Step::Delay{{1, 500'000'000}}}},
      {sys("delay", R"({"ms":18446744073709551615})"), {Step::Delay{{18446744073709551ULL, 615'000'000}}}},
      {sys("delay", R"({"ms":-1})"), {}},
      {sys("delay", R"({"ms":1.5})"), {}},
      {sys("delay"), {}},
      {sys("hotkey", R"({"key":"KeyS","modifiers":["shift","ctrl","shift"],"mode":"down"})"),
       {Step::Hotkey{{{Modifier::Ctrl, Modifier::Shift}, Key::KeyS}, domain::HotkeyMode::Down}}},
      {sys("stop-sound"), {Step::StopSound{}}},
      {sys("stop-sound", "not json"), {Step::StopSound{}}},
      {sys("stop-sound", R"({"name":""})"), {Step::StopSound{}}},
      {sys("stop-sound", R"({"name":" t"})"), {Step::StopSound{{domain::SoundTag{" t"}}}}},
      {sys("play-sound", R"({"path":""})"), {}},
      {sys("play-sound", R"({"path":"a.wav"})"), {Step::PlaySound{{"a.wav", std::nullopt, {1.0F}, {}}, false}}},
      {sys("play-sound", R"({"path":"a.wav","volume":2.5,"device":"Default","name":""})"),
       {Step::PlaySound{{"a.wav", std::nullopt, {1.0F}, {}}, false}}},
      {sys("play-sound", R"({"path":"a.wav","volume":1e39})"), {Step::PlaySound{{"a.wav", std::nullopt, {1.0F}, {}}, false}}},
      {sys("play-sound", R"({"path":"a.wav","volume":-3,"device":"default","name":"x","await":true})"),
       {Step::PlaySound{{"a.wav", domain::SoundTag{"x"}, {0.0F}, {"default"}}, true}}},
      {sys("set-variable", R"({"uuid":"v","value":"42"})"),
       {Step::SetVariable{"v", {domain::ScalarValue("42")}}}},
      {sys("set-variable", R"({"variableUuid":"v","value":{"type":"bool","value":true}})"),
       {Step::SetVariable{"v", {domain::ScalarValue(true)}}}},
      {sys("set-variable", R"({"uuid":"v","value":{"type":"source","value":{"group":"deck.tools","key":"temp"}}})"),
       {Step::SetVariable{"v", {SourceRef{"deck.tools", "temp", nullptr, SourceKind::Query, std::nullopt}}}}},
      {sys("set-variable", R"({"uuid":"","value":1})"), {}},
      {sys("set-variable", R"({"uuid":"v","value":null})"), {}},
      {sys("go-back"), {Step::GoBack{}}},
  };
  // Compiled without an item, which also shows that none of these kinds depends on one.
  for (const auto& c : cases) {
    EXPECT_EQ(compiled_one(c.action, ItemContext::none()), c.expected) << c.action.kind << " " << c.action.settings.value_or("-");
  }
  // The dropped cases above are silent as well, so a log line added for one of them would fail
  // here.
  EXPECT_TRUE(lines().empty());
}

TEST_F(CompilerTest, HotkeysWithoutAKnownKeyAndSourcelessVariablesLogWhy) {
  // Three unreadable settings: empty text, a key name that does not exist, and an object with no
  // key.
  for (const char* settings : {"", R"({"key":"F25"})", R"({"modifiers":["ctrl"]})"}) {
    EXPECT_EQ(compiled_one(sys("hotkey", std::string(settings))), Steps{});
  }
  EXPECT_EQ(compiled_one(sys("hotkey")), Steps{});
  auto hotkeys = logs.find("Hotkey compiled away: its settings name no key it knows", log_target);
  // One warning each for the three settings in the loop and for the action without settings.
  ASSERT_EQ(hotkeys.size(), 4U);
  EXPECT_EQ(hotkeys[0].level, Level::warn);
  EXPECT_EQ(hotkeys[0].field("action_uuid"), "uuid-hotkey");
  // Each line says why its settings did not read.
  EXPECT_EQ(hotkeys[0].field("error"), "EOF while parsing a value at line 1 column 1");
  // Only the start of the message is compared, since the list of accepted key names follows it.
  const std::string unknown_key = hotkeys[1].field("error").value_or("");
  EXPECT_TRUE(unknown_key.starts_with("unknown variant `F25`, expected one of `KeyA`, ")) << unknown_key;
  // Column 22 is the closing brace, the point at which the object ends without a key.
  EXPECT_EQ(hotkeys[2].field("error"), "missing field `key` at line 1 column 22");
  EXPECT_EQ(hotkeys[3].field("error"), "the action has no settings");

  // A source whose key is empty reads correctly but points at nothing, so it is logged at debug
  // level rather than as a warning.
  EXPECT_EQ(compiled_one(sys("set-variable", R"({"uuid":"v","value":{"type":"source","value":{"group":"g","key":""}}})")),
            Steps{});
  auto unpicked = logs.find("set-variable compiled away: no source picked", log_target);
  ASSERT_EQ(unpicked.size(), 1U);
  EXPECT_EQ(unpicked[0].level, Level::debug);
  EXPECT_EQ(unpicked[0].field("action_uuid"), "uuid-set-variable");
}

TEST_F(CompilerTest, StatesBoardsAndProfilesAreLookedUp) {
  // The lookup chain for the default item runs from item 500 to board 3 and on to profile 1. The
  // board "home" exists in profile 1 and "away" in profile 2.
  rows->states[item_id] = {CompilerState{11, "s-1"}, CompilerState{12, "s-2"}};
  rows->states[7] = {CompilerState{70, "other"}};
  rows->items[item_id] = CompilerItem{item_id, 3};
  rows->boards[3] = CompilerBoard{3, 1};
  rows->boards_by_uuid[{1, "home"}] = CompilerBoard{4, 1};
  rows->boards_by_uuid[{2, "away"}] = CompilerBoard{5, 2};
  rows->profiles = {2};

  struct Case {
    Action action;
    ItemContext item;
    Steps expected;
  };
  const auto with_item = ItemContext::of(item_id);
  const auto without = ItemContext::none();
  // States are searched only within the run's item, so "other", a state of item 7, gives no step.
  // open-board looks in profileId when it is given and otherwise in the profile of the item's
  // board: "home" is found through item 500 as board 4, while "away" needs profileId 2. With
  // neither a profile nor a stored item (no context, or item 404) there is no step at all. An
  // empty or null clientUuid counts as absent.
  const Case cases[] = {
      {sys("change-state", R"({"value":"s-2"})"), with_item, {Step::SetState{12}}},
      {sys("change-state", R"({"value":"other"})"), with_item, {}},
      {sys("change-state", R"({"value":""})"), with_item, {}},
      {sys("open-board", R"({"boardUuid":"home"})"), with_item, {Step::OpenBoard{4, std::nullopt}}},
      {sys("open-board", R"({"boardUuid":"home","clientUuid":""})"), with_item, {Step::OpenBoard{4, std::nullopt}}},
      {sys("open-board", R"({"boardUuid":"home"})"), without, {}},
      // A board not found where the action looks for it is one the run says it cannot open.
      {sys("open-board", R"({"boardUuid":"away"})"), with_item, {Step::MissingBoard{"away"}}},
      {sys("open-board", R"({"boardUuid":"gone","profileId":2})"), without, {Step::MissingBoard{"gone"}}},
      {sys("open-board", R"({"boardUuid":""})"), with_item, {}},
      {sys("open-board", R"({"boardUuid":"away","profileId":2,"clientUuid":"c"})"), without, {Step::OpenBoard{5, "c"}}},
      {sys("open-board", R"({"boardUuid":"home"})"), ItemContext::of(404), {}},
      {sys("switch-profile", R"({"profileId":2,"clientUuid":null})"), without, {Step::SwitchProfile{2, std::nullopt}}},
      {sys("switch-profile", R"({"profileId":2,"clientUuid":"c"})"), without, {Step::SwitchProfile{2, "c"}}},
      {sys("switch-profile", R"({"profileId":9})"), without, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compiled_one(c.action, c.item), c.expected) << c.action.kind << " " << *c.action.settings;
  }
  EXPECT_TRUE(lines().empty());

  // Pairs each action with one read it depends on. For open-board, find_board 3 comes after the
  // item has been found.
  const std::pair<Action, std::string> failing[] = {
      {sys("change-state", R"({"value":"s-1"})"), "list_states 500"},
      {sys("open-board", R"({"boardUuid":"home"})"), "find_board 3"},
      {sys("switch-profile", R"({"profileId":2})"), "find_profile 2"},
  };
  for (const auto& [action, read] : failing) {
    // Assigning replaces the whole set, so only one read fails in each round.
    rows->failing = {read};
    const auto list = rows->add_list({sys("go-back"), action});
    EXPECT_EQ(compile(list).error(), testing::read_failure(read)) << read;
  }
}

// Adds routines to the fixture. A routine's body is an ordinary stored list, reached through
// action_list_id.
class RoutineTest : public CompilerTest {
 protected:
  // A routine with these parameter keys whose list the caller fills in later.
  CompilerRoutine& add_routine(const std::string& uuid, std::vector<std::string> keys = {}) {
    // The list starts empty because its actions may call this same routine, and so have to be
    // written after the uuid exists.
    const auto list = rows->add_list({});
    const auto id = rows->next_id++;
    rows->param_keys[id] = std::move(keys);
    // Returns a reference into the map; it stays valid when further routines are added, since
    // std::map does not move its elements.
    return rows->routines[uuid] = CompilerRoutine{id, uuid, list};
  }
};

TEST_F(RoutineTest, ACallBecomesTheSeedStepAndTheRoutinesBody) {
  const auto& routine = add_routine("r-1", {"b", "a", "c"});
  // Writes straight into the stored list, so unlike add_list this assigns no ids or positions.
  rows->lists[routine.action_list_id] = {sys("next-state"), sys("go-back")};
  const auto list = rows->add_list({sys("call-routine", call("r-1", R"({"a":{"type":"string","value":"x"},"b":{"type":"number","value":2},"c":5,"z":{"type":"bool","value":true},"q":{"type":"source","value":{"group":"params","key":"p"}}})"))});

  // Parameters are seeded in the order the routine declares them, b before a, not in the order of
  // the arguments. c is left out because a bare 5 is not a typed value, and z and q because the
  // routine does not declare them.
  EXPECT_EQ(compiled(list), (Steps{Step::SeedRoutineParams{"r-1", {{"b", Operand{2.0}}, {"a", Operand{std::string("x")}}}},
                                   Step::GoBack{}}));
  // The run has item 500, yet next-state finds no item: a routine's body is compiled without the
  // caller's item context.
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {Level::debug, "next-state action compiled away: no item context (item-less run)"}}));

  const auto& passing = add_routine("r-2", {"q"});
  const auto passes = rows->add_list({sys("call-routine", call("r-2", R"({"q":{"type":"source","value":{"group":"params","key":"p"}}})"))});
  // The routine has an empty body, so the seed step stands alone. An argument may itself refer to
  // a parameter, which is passed on as a source of kind Run.
  EXPECT_EQ(compiled(passes), (Steps{Step::SeedRoutineParams{
                                  passing.uuid, {{"q", Operand{SourceRef{"params", "p", nullptr, SourceKind::Run, {}}}}}}}));

  // No argument the routine declares: the body alone.
  const auto bare = rows->add_list({sys("call-routine", call("r-1", R"({"zz":{"type":"bool","value":true}})"))});
  EXPECT_EQ(compiled(bare), Steps{Step::GoBack{}});
}

TEST_F(RoutineTest, UnknownRoutinesAndUnreadableCallsAreCompiledAway) {
  EXPECT_EQ(compiled_one(sys("call-routine", call("missing"))), Steps{});
  auto missing = logs.find("call-routine compiled away: no Routine with that uuid", log_target);
  ASSERT_EQ(missing.size(), 1U);
  EXPECT_EQ(missing[0].level, Level::debug);
  EXPECT_EQ(missing[0].field("routine_uuid"), "missing");

  logs.sink().clear();
  EXPECT_EQ(compiled_one(sys("call-routine", R"({"args":{}})")), Steps{});
  // The routine does not exist here either, but nothing is logged: args of the wrong shape stop
  // the call before the routine is looked up.
  EXPECT_EQ(compiled_one(sys("call-routine", call("missing", "[]"))), Steps{});
  EXPECT_TRUE(lines().empty());

  add_routine("r-1");
  // The routine is stored, so the failure comes from the read and not from a missing row.
  rows->failing = {"find_routine_by_uuid r-1"};
  EXPECT_EQ(compile(rows->add_list({sys("call-routine", call("r-1"))})).error(),
            testing::read_failure("find_routine_by_uuid r-1"));
}

TEST_F(RoutineTest, ARoutineCallingItselfExpandsSixteenTimesThenStops) {
  // The body calls itself first and then goes back, so each expansion puts the next one ahead of
  // its own go-back.
  const auto& routine = add_routine("self", {"n"});
  rows->lists[routine.action_list_id] = {sys("call-routine", call("self", R"({"n":{"type":"number","value":1}})")),
                                         sys("go-back")};
  const auto list = rows->add_list({sys("call-routine", call("self", R"({"n":{"type":"number","value":1}})"))});

  const Step seed = Step::SeedRoutineParams{"self", {{"n", Operand{1.0}}}};
  Steps expected;
  // That nesting unrolls into 16 seed steps followed by 16 go-backs. The call that would be the
  // seventeenth is dropped with a single warning.
  for (int i = 0; i < 16; ++i) expected.push_back(seed);
  for (int i = 0; i < 16; ++i) expected.push_back(Step::GoBack{});
  EXPECT_EQ(compiled(list), expected);

  auto warnings = logs.find(
      "call-routine compiled away: Routine nesting exceeded the depth limit (a call cycle reached the compiler)",
      log_target);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].level, Level::warn);
  EXPECT_EQ(warnings[0].field("depth"), "16");
  EXPECT_EQ(warnings[0].field("max_depth"), "16");

  // At the limit the depth is checked before the settings are read.
  logs.sink().clear();
  FakeSource source(rows);
  // The last argument is the routine depth. At 16 the call is refused with a warning, whereas at
  // 15 the settings are read, found broken and dropped silently, so exactly one line is logged in
  // total.
  EXPECT_EQ(compiler.compile_action(source, ItemContext::none(), sys("call-routine", "broken"), 16), Steps{});
  EXPECT_EQ(compiler.compile_action(source, ItemContext::none(), sys("call-routine", "broken"), 15), Steps{});
  EXPECT_EQ(logs.find(warnings[0].message).size(), 1U);
}

TEST_F(RoutineTest, ARoutineCallingItselfTwiceStaysWithinTheExpansionBudget) {
  // Unbounded, this would expand 2^16 - 1 bodies.
  const auto& routine = add_routine("twice");
  // The bodies double at each depth: 1 + 2 + 4 + ... + 32768 = 65535 over 16 depths.
  rows->lists[routine.action_list_id] = {sys("call-routine", call("twice")), sys("call-routine", call("twice")),
                                         sys("go-back")};
  const auto list = rows->add_list({sys("call-routine", call("twice"))});

  auto steps = compiled(list);
  // The routine has no parameters and its body has one go-back, so each expanded call adds exactly
  // one step and the number of steps equals the number of expansions.
  EXPECT_EQ(steps.size(), CompilerLimits{}.max_expanded_calls);
  auto budget = logs.find("call-routine compiled away: the compilation expanded as many Routine calls as it may",
                          log_target);
  // Logged once, although more than one call is refused after the budget is used up.
  ASSERT_EQ(budget.size(), 1U);
  EXPECT_EQ(budget[0].level, Level::warn);
  EXPECT_EQ(budget[0].field("max_expanded"), std::to_string(CompilerLimits{}.max_expanded_calls));

  // The budget belongs to one compilation.
  logs.sink().clear();
  // If the count were carried over from the first compilation, this one would have nothing left to
  // expand.
  EXPECT_EQ(compiled(list).size(), CompilerLimits{}.max_expanded_calls);
  EXPECT_EQ(logs.find(budget[0].message).size(), 1U);
}

TEST_F(RoutineTest, ARandomActionCompilesOneDrawnChild) {
  add_routine("r", {"a"});
  // Three children, one of them disabled; its place in the list still counts for the draw.
  const auto children = rows->add_list({sys("go-back"), sys("delay", R"({"ms":5})", false),
                                        sys("call-routine", call("r", R"({"a":{"type":"bool","value":false}})"))});
  rows->add_child(77, "actions", children);
  const auto list = rows->add_list({with_id(sys("random-action"), 77)});

  struct Case {
    std::size_t draw;
    Steps expected;
  };
  // Drawing the disabled child gives an empty program, with no second draw. The routine's body is
  // empty, so drawing the third child leaves just its seed step.
  const Case cases[] = {
      {0, {Step::GoBack{}}},
      {1, {}},
      {2, {Step::SeedRoutineParams{"r", {{"a", Operand{false}}}}}},
  };
  for (const auto& c : cases) {
    forced_draw = c.draw;
    draws_offered.clear();
    EXPECT_EQ(compiled(list), c.expected) << c.draw;
    // Exactly one draw for each compilation, offered all 3 children.
    EXPECT_EQ(draws_offered, std::vector<std::size_t>{3});
  }

  // The drawn call-routine keeps the random-action's depth: at 15 its body still expands.
  FakeSource source(rows);
  // forced_draw is still 2 from the last case, so the call-routine is drawn. If the random-action
  // added a level of its own, the call would be at 16 and refused.
  auto at_fifteen = compiler.compile_action(source, ItemContext::none(), rows->lists[list][0], 15);
  EXPECT_EQ(at_fifteen, (Steps{Step::SeedRoutineParams{"r", {{"a", Operand{false}}}}}));

  draws_offered.clear();
  // Neither a missing child list nor an empty one leads to a draw, so the draw function is not
  // asked to choose among 0 items.
  EXPECT_EQ(compiled_one(sys("random-action")), Steps{});
  rows->add_child(78, "actions", rows->add_list({}));
  EXPECT_EQ(compiled_one(with_id(sys("random-action"), 78)), Steps{});
  EXPECT_TRUE(draws_offered.empty());
  EXPECT_TRUE(lines().empty());
}

// With 300 even draws over 3 indexes, the chance that one never appears is below 1 in 10^52, so a
// failure points at the draw and not at bad luck. at() throws if an index is out of range.
TEST(ThreadRandomDrawTest, EveryIndexIsDrawn) {
  std::vector<int> seen(3);
  for (int i = 0; i < 300; ++i) ++seen.at(thread_random_draw(3));
  for (int count : seen) EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace korvel::application::action_service::compiler
