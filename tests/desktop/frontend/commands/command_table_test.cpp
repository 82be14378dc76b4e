// The command table as data, and what the dispatch does with every row before a body runs: exact
// names only, arguments in table order, the first unreadable one reported, bytes payloads, and no
// body run on a rejection.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "desktop/frontend/commands/dispatch.hpp"
#include "support/json/parse.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

// One expected row in a form that stays on one line of the table below; arguments_of takes the
// third column apart.
struct Row {
  std::string_view name;
  std::string_view mode;
  std::string_view arguments;  // "key:type key:type", types with blanks written with '_'
};

// clang-format off
const std::vector<Row> expected_rows{
    {"browse_iconsets", "task", ""},
    {"browse_plugins", "task", ""},
    {"check_iconset_updates", "task", ""},
    {"check_plugin_updates", "task", ""},
    {"copy_item", "task", "id:i32 row:i32 col:i32"},
    {"count_board_openers", "task", "boardId:i32"},
    {"create_board", "task", "board:CreateBoardDto"},
    {"create_event", "task", "name:text eventGroupId:optional_i32 queueId:optional_i32 actions:list_of_SetActionDto"},
    {"create_event_group", "task", "name:text"},
    {"create_profile", "task", "name:text"},
    {"create_queue", "task", "name:text"},
    {"create_routine", "task", "name:text actions:list_of_SetActionDto"},
    {"create_variable", "task", "variable:CreateVariableDto"},
    {"delete_board", "task", "boardId:i32"},
    {"delete_client", "task", "id:i32"},
    {"delete_event", "task", "id:i32"},
    {"delete_event_group", "task", "id:i32"},
    {"delete_item_by_position", "task", "boardId:i32 row:i32 col:i32"},
    {"delete_profile", "task", "id:i32"},
    {"delete_queue", "task", "id:i32"},
    {"delete_routine", "task", "id:i32"},
    {"delete_variable", "task", "uuid:text"},
    {"discard_picked_sound", "task", "path:text"},
    {"discard_replaced_sound", "task", "path:text"},
    {"duplicate_event", "task", "id:i32"},
    {"duplicate_routine", "task", "id:i32"},
    {"export_profile", "task", "profileId:i32 path:text"},
    {"get_addresses", "at_once", ""},
    {"get_analytics_id", "at_once", ""},
    {"get_analytics_notice_shown", "at_once", ""},
    {"get_audio_output_devices", "task", ""},
    {"get_board_state", "task", "boardId:i32"},
    {"get_boards", "task", "profileId:i32"},
    {"get_client", "task", "clientUuid:text"},
    {"get_client_state", "task", ""},
    {"get_clients", "task", ""},
    {"get_event_actions", "task", "id:i32"},
    {"get_event_groups", "task", ""},
    {"get_events", "task", ""},
    {"get_hotkey_keyboard", "task", ""},
    {"get_hotkey_permission", "task", ""},
    {"get_iconset_svgs", "task", "name:text"},
    {"get_iconsets", "task", ""},
    {"get_item_by_position", "task", "boardId:i32 row:i32 col:i32"},
    {"get_plugin_errors", "task", ""},
    {"get_plugins", "task", ""},
    {"get_profile", "task", "profileId:i32"},
    {"get_profile_layout", "task", "profileId:i32"},
    {"get_profile_style", "task", "profileId:i32"},
    {"get_profiles", "task", ""},
    {"get_queues", "task", ""},
    {"get_routine_actions", "task", "id:i32"},
    {"get_routines", "task", ""},
    {"get_server_port", "at_once", ""},
    {"get_server_start_error", "task", ""},
    {"get_settings", "at_once", ""},
    {"get_source_options", "task", "group:text key:text args:map"},
    {"get_variables", "task", ""},
    {"go_back", "task", ""},
    {"import_profile", "task", "path:text"},
    {"install_package", "task", "packageType:PackageTypeDto packageId:text"},
    {"is_port_available", "at_once", "port:u16"},
    {"issue_editor_grant", "task", "pluginId:text"},
    {"mark_analytics_notice_shown", "task", ""},
    {"move_page", "task", "boardId:i32 index:u32"},
    {"pin_board", "task", "boardId:i32"},
    {"remove_package", "task", "packageType:PackageTypeDto packageId:text"},
    {"rename_event_group", "task", "id:i32 name:text"},
    {"rename_queue", "task", "id:i32 name:text"},
    {"rename_routine", "task", "id:i32 name:text"},
    {"report_screen", "at_once", "width:u32 height:u32 scale:f64"},
    {"request_hotkey_permission", "task", ""},
    {"respond_to_client_connection", "task", "uuid:text approved:bool"},
    {"restart_app", "task", ""},
    {"reveal_main_window", "at_once", ""},
    {"revoke_editor_grant", "task", "sessionId:text"},
    {"set_current_board_id", "task", "id:i32"},
    {"set_current_client_id", "task", "id:optional_i32"},
    {"set_current_profile_id", "task", "id:i32"},
    {"set_event", "task", "event:SetEventDto"},
    {"set_event_actions", "task", "event:SetEventActionsDto"},
    {"set_event_enabled", "task", "id:i32 enabled:bool"},
    {"set_event_group_enabled", "task", "id:i32 enabled:bool"},
    {"set_item", "task", "item:SetItemDto"},
    {"set_profile_layout", "task", "layout:GetLayoutDto"},
    {"set_profile_style", "task", "style:GetStyleDto"},
    {"set_routine_actions", "task", "routine:SetRoutineActionsDto"},
    {"set_settings", "at_once", "settings:SettingsDto"},
    {"stop_all_plugins", "task", ""},
    {"swap_items", "task", "boardId:i32 row1:i32 col1:i32 row2:i32 col2:i32"},
    {"test_event", "task", "id:i32"},
    {"test_routine", "task", "id:i32"},
    {"track_ui_click", "at_once", "target:text page:text"},
    {"trigger_actions", "task", "type:text itemId:i32"},
    {"unpin_board", "task", "boardId:i32"},
    {"update_board", "task", "board:UpdateBoardDto"},
    {"update_client", "task", "values:UpdateClientDto"},
    {"update_profile", "task", "id:i32 name:text"},
    {"update_variable", "task", "variable:UpdateVariableDto"},
    {"upload_file", "task", "path:text"},
    {"upload_sound", "task", "path:text"},
};
// clang-format on

struct ExpectedArgument {
  std::string key;
  std::string type;
};

// Splits the argument column at blanks and each word at its colon. "name:text
// queueId:optional_i32" gives {"name", "text"} and {"queueId", "optional i32"}, and an empty
// column gives no arguments.
std::vector<ExpectedArgument> arguments_of(const Row& row) {
  std::vector<ExpectedArgument> out;
  std::istringstream words{std::string(row.arguments)};
  std::string word;
  while (words >> word) {
    // Each word needs a colon. Without one, npos + 1 wraps to 0 and the whole word would serve as
    // both key and type.
    const auto colon = word.find(':');
    std::string type = word.substr(colon + 1);
    if (type.starts_with("optional_") || type.starts_with("list_of_")) {
      // The table under test writes these two kinds with blanks, which would split the word here,
      // so they are put back after the split. "list_of_SetActionDto" becomes "list of
      // SetActionDto".
      std::replace(type.begin(), type.end(), '_', ' ');
    }
    out.push_back({word.substr(0, colon), type});
  }
  return out;
}

// A value each type reads, and the expectation its wrong-type error names for the value `true`.
const std::map<std::string, std::pair<std::string, std::string>>& samples() {
  // Keyed by the type as arguments_of returns it, with blanks. The tests look types up with at,
  // which throws for a missing key, so a new argument type in the rows needs an entry here too.
  static const std::map<std::string, std::pair<std::string, std::string>> table{
      {"i32", {"1", "i32"}},
      {"u32", {"1", "u32"}},
      {"u16", {"1", "u16"}},
      {"f64", {"1.5", "f64"}},
      {"text", {R"("x")", "a string"}},
      {"bool", {"true", "a boolean"}},
      {"optional i32", {"1", "i32"}},
      {"map", {"{}", "a map"}},
      {"list of SetActionDto", {"[]", "a sequence"}},
      {"PackageTypeDto", {R"("plugin")", "string or map"}},
      {"CreateBoardDto", {R"({"profileId":1,"pinned":false,"autoReturn":false})", "struct CreateBoardDto"}},
      {"CreateVariableDto", {R"({"name":"v","type":"number","persistent":false})", "struct CreateVariableDto"}},
      {"SetEventDto", {R"({"id":1,"name":"e"})", "struct SetEventDto"}},
      {"SetEventActionsDto", {R"({"actions":[],"subscriptions":[]})", "struct SetEventActionsDto"}},
      {"SetItemDto", {R"({"boardId":1,"row":0,"col":0,"states":[],"triggers":[],"events":[]})", "struct SetItemDto"}},
      {"GetLayoutDto", {R"({"profileId":1})", "struct GetLayoutDto"}},
      {"GetStyleDto", {R"({"profileId":1})", "struct GetStyleDto"}},
      {"SetRoutineActionsDto", {R"({"id":1,"actions":[],"params":[]})", "struct SetRoutineActionsDto"}},
      {"SettingsDto",
       {R"({"server":{"port":8723,"connectionPolicy":"AskFirst"},"tray":{"enabled":false},"analytics":{"enabled":true}})",
        "struct SettingsDto"}},
      {"UpdateBoardDto", {R"({"boardId":1,"autoReturn":false})", "struct UpdateBoardDto"}},
      {"UpdateClientDto", {R"({"id":1})", "struct UpdateClientDto"}},
      {"UpdateVariableDto", {R"({"uuid":"u","name":"n","persistent":false,"value":1})", "struct UpdateVariableDto"}},
  };
  return table;
}

// A text that does not parse is reported as a test failure and replaced by a default value, so the
// caller goes on without touching an empty result.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// Every row gets a body that counts its runs and answers null.
struct Recording {
  // Shared, because each body holds its own copy of the pointer. The counts stay valid even when
  // bodies is moved from or replaced, as one test below does.
  std::shared_ptr<std::map<std::string, int>> runs = std::make_shared<std::map<std::string, int>>();
  Bodies bodies;

  // A function with parameters by value and not a coroutine lambda: the frame then owns both
  // pointers, where the captures of a lambda would live only as long as the lambda object.
  static boost::asio::awaitable<Answer> counted(std::shared_ptr<std::map<std::string, int>> runs,
                                                std::shared_ptr<const Call> call) {
    // A name met for the first time starts at 0, so the map needs no preparation.
    ++(*runs)[call->name];
    co_return Answer("null");
  }

  Recording() {
    for (const CommandRow& row : command_table()) {
      // The body has to be of the kind its row asks for, since Bodies refuses the other kind. An
      // at-once body returns its answer directly, a task body returns something to await.
      if (row.mode == Mode::at_once) {
        bodies.at_once(row.name, [runs = runs](const Call& call) -> Answer {
          ++(*runs)[call.name];
          return Answer("null");
        });
      } else {
        // The lambda itself is no coroutine. It only passes the pointers on to counted.
        bodies.task(row.name, [runs = runs](std::shared_ptr<const Call> call) { return counted(runs, call); });
      }
    }
  }
  // Compared before and after a dispatch, this shows whether any body ran, not just the one that
  // was named.
  int total() const {
    int n = 0;
    for (const auto& [name, count] : *runs) n += count;
    return n;
  }
};

// What one dispatch led to. The number of answers is kept beside the first answer, so that a
// command answered twice does not go unnoticed.
struct Dispatched {
  bool handled = false;
  std::optional<Answer> answer;
  int answers = 0;
};

// Runs one call from start to end on the calling thread. When it returns, the answer callback has
// been called as often as it is going to be, so tests can compare at once without waiting.
Dispatched dispatch(Recording& recording, std::string name, Payload payload) {
  boost::asio::io_context io;
  // The callback shares ownership of the list, so it stays valid wherever the dispatch keeps the
  // callback.
  auto answers = std::make_shared<std::vector<Answer>>();
  Dispatched out;
  out.handled = invoke_dispatch(DispatchContext{nullptr, io.get_executor(), &recording.bodies}, std::move(name),
                                std::move(payload), [answers](Answer a) { answers->push_back(std::move(a)); });
  // Runs the task bodies queued by the dispatch and returns when no work is left. For an unknown
  // name nothing was queued, and it returns right away.
  io.run();
  out.answers = static_cast<int>(answers->size());
  if (!answers->empty()) out.answer = answers->front();
  return out;
}

TEST(CommandTable, HoldsEveryCommandWithItsModeAndArguments) {
  const auto& table = command_table();
  // Asserted, because the loop uses one index for both tables and would run past the shorter one.
  ASSERT_EQ(table.size(), expected_rows.size());
  int at_once = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = expected_rows[i];
    SCOPED_TRACE(std::string(row.name));
    // Rows are compared by position, so the order of the table is pinned along with its names.
    EXPECT_EQ(table[i].name, row.name);
    EXPECT_EQ(table[i].mode == Mode::at_once ? "at_once" : "task", row.mode);
    at_once += table[i].mode == Mode::at_once ? 1 : 0;
    const auto expected = arguments_of(row);
    // The number of arguments has to agree before they are compared in pairs. Their order counts
    // as well, since the first unreadable argument is the one reported.
    ASSERT_EQ(table[i].arguments.size(), expected.size());
    for (std::size_t a = 0; a < expected.size(); ++a) {
      EXPECT_EQ(table[i].arguments[a].key, expected[a].key);
      EXPECT_EQ(table[i].arguments[a].type, expected[a].type);
    }
    // The comparison is true for each row but one: get_addresses is the only command whose row
    // does not set application.
    EXPECT_EQ(table[i].application, row.name != "get_addresses");
  }
  // Ten rows of the expected table are at_once. The total guards against a mode changed in both
  // tables by one careless edit.
  EXPECT_EQ(at_once, 10);
}

TEST(CommandTable, EmptyPayloadNamesTheFirstKeyOrRunsTheCommand) {
  Recording recording;
  for (const Row& row : expected_rows) {
    SCOPED_TRACE(std::string(row.name));
    const auto arguments = arguments_of(row);
    // Taken anew for each row, because the recording is shared by the whole loop and its total
    // grows with each command that runs.
    const int before = recording.total();
    Dispatched d = dispatch(recording, std::string(row.name), parse("{}"));
    // A known name counts as handled even if its arguments are rejected. The rejection is an
    // answer, and there must be exactly one.
    EXPECT_TRUE(d.handled);
    EXPECT_EQ(d.answers, 1);
    // An optional argument may be absent, so it cannot be the one reported. set_current_client_id
    // has nothing but an optional id and therefore runs on an empty payload, while create_event
    // fails on name, its first argument.
    std::size_t first_required = 0;
    while (first_required < arguments.size() && arguments[first_required].type == "optional i32") ++first_required;
    if (first_required == arguments.size()) {
      EXPECT_EQ(d.answer, Answer("null"));
      EXPECT_EQ(recording.total(), before + 1);
    } else {
      const std::string key = arguments[first_required].key;
      // For get_boards this makes: invalid args `profileId` for command `get_boards`: command
      // get_boards missing required key profileId.
      EXPECT_EQ(d.answer, Answer(std::unexpected("invalid args `" + key + "` for command `" + std::string(row.name) +
                                                 "`: command " + std::string(row.name) + " missing required key " +
                                                 key)));
      // A rejection happens before any body runs, so the total must not have moved.
      EXPECT_EQ(recording.total(), before);
    }
  }
}

// Makes one payload per argument in which that argument alone is wrong. For copy_item with row
// wrong it is {"id":1,"row":true,"col":1}, and the error must name row and say: invalid type:
// boolean `true`, expected i32.
TEST(CommandTable, AWrongTypeInAnyArgumentIsReportedForThatArgument) {
  Recording recording;
  for (const Row& row : expected_rows) {
    const auto arguments = arguments_of(row);
    for (std::size_t wrong = 0; wrong < arguments.size(); ++wrong) {
      SCOPED_TRACE(std::string(row.name) + " " + arguments[wrong].key);
      std::string text = "{";
      for (std::size_t a = 0; a < arguments.size(); ++a) {
        const auto& [good, expectation] = samples().at(arguments[a].type);
        // The value true is wrong for each type except bool, where the string "yes" takes its
        // place.
        const bool is_bool = arguments[a].type == "bool";
        const std::string value = a == wrong ? (is_bool ? R"("yes")" : "true") : good;
        // The first member goes without a comma, so the text stays valid JSON.
        text += (a == 0 ? "\"" : ",\"") + arguments[a].key + "\":" + value;
      }
      text += "}";
      Dispatched d = dispatch(recording, std::string(row.name), parse(text));
      const std::string met = arguments[wrong].type == "bool" ? "string \"yes\"" : "boolean `true`";
      EXPECT_EQ(d.answer, Answer(std::unexpected("invalid args `" + arguments[wrong].key + "` for command `" +
                                                 std::string(row.name) + "`: invalid type: " + met + ", expected " +
                                                 samples().at(arguments[wrong].type).second)));
    }
    // All arguments good: the body runs once, and a member "app" changes nothing.
    std::string text = R"({"app":null)";
    // Each member can start with a comma because "app" is already there. A command without
    // arguments gets {"app":null}.
    for (const auto& argument : arguments) text += ",\"" + argument.key + "\":" + samples().at(argument.type).first;
    text += "}";
    // Reading the count through the index operator also creates an entry of 0. A command that
    // never ran therefore still shows up in the last loop of this test.
    const int before = (*recording.runs)[std::string(row.name)];
    Dispatched d = dispatch(recording, std::string(row.name), parse(text));
    EXPECT_EQ(d.answer, Answer("null")) << row.name;
    EXPECT_EQ((*recording.runs)[std::string(row.name)], before + 1) << row.name;
  }
  // One run for each command in total: the good payload ran its body, and none of the wrong ones
  // did.
  for (const auto& [name, count] : *recording.runs) EXPECT_EQ(count, 1) << name;
}

TEST(CommandTable, ABytesPayloadFailsEveryKeyedArgument) {
  Recording recording;
  for (const Row& row : expected_rows) {
    SCOPED_TRACE(std::string(row.name));
    const auto arguments = arguments_of(row);
    const int before = recording.total();
    // A bytes payload has no keys to look up, whatever its content, so the three values do not
    // matter.
    Dispatched d = dispatch(recording, std::string(row.name), Bytes{1, 2, 3});
    // Unlike with an empty object, an optional argument does not help here: set_current_client_id
    // runs on {} but fails on bytes. A command without arguments does not look at the payload and
    // runs.
    if (arguments.empty()) {
      EXPECT_EQ(d.answer, Answer("null"));
      EXPECT_EQ(recording.total(), before + 1);
    } else {
      const std::string name(row.name);
      EXPECT_EQ(d.answer, Answer(std::unexpected("invalid args `" + arguments[0].key + "` for command `" + name +
                                                 "`: command " + name + " expected a value for key " +
                                                 arguments[0].key + " but the IPC call used a bytes payload")));
      EXPECT_EQ(recording.total(), before);
    }
  }
}

TEST(CommandTable, OnlyTheExactNameIsACommand) {
  Recording recording;
  // Near misses of real names: other case, a blank at the end, a prefix, extra letters. The empty
  // name and a plugin command belong to no row either.
  for (std::string name : {"Set_item", "set_item ", "set_it", "set_itemx", "go_bac", "respond_to_client_connectionx",
                           "", "plugin:app|version"}) {
    SCOPED_TRACE(name);
    Dispatched d = dispatch(recording, name, parse("{}"));
    EXPECT_FALSE(d.handled);
    // For an unknown name the callback is never called, so whoever dispatched it has to answer.
    // not_found_text gives the words for that.
    EXPECT_EQ(d.answers, 0);
  }
  EXPECT_EQ(recording.total(), 0);
  EXPECT_EQ(not_found_text("Set_item"), "Command Set_item not found");
  // The exact names of two near misses above are handled, so the refusals come from the spelling
  // and not from a missing row.
  EXPECT_TRUE(dispatch(recording, "go_back", parse("{}")).handled);
  EXPECT_TRUE(dispatch(recording, "respond_to_client_connection", parse(R"({"uuid":"u","approved":true})")).handled);
}

TEST(CommandTable, ArgumentsAreReadInTableOrder) {
  Recording recording;
  struct Case {
    std::string name;
    std::string payload;
    std::string error;
  };
  // Two orders meet here. Arguments follow the table: swap_items lacks row1 and col2, and row1 is
  // reported because it comes first. Members inside a record follow byte order: in set_item both
  // row and col are wrong, and col is reported. For the selection commands the i32 range is tested
  // before the sign, so 2147483648 gets the plain i32 text and -1, which fits an i32, gets the
  // non-negative one.
  const std::vector<Case> cases{
      {"swap_items", R"({"boardId":1,"col1":0,"row2":0})",
       "invalid args `row1` for command `swap_items`: command swap_items missing required key row1"},
      {"get_boards", R"({"profileId":"7"})",
       "invalid args `profileId` for command `get_boards`: invalid type: string \"7\", expected i32"},
      {"get_boards", R"({"profileId":7.0})",
       "invalid args `profileId` for command `get_boards`: invalid type: floating point `7.0`, expected i32"},
      {"move_page", R"({"boardId":1,"index":-1})",
       "invalid args `index` for command `move_page`: invalid value: integer `-1`, expected u32"},
      {"is_port_available", R"({"port":65536})",
       "invalid args `port` for command `is_port_available`: invalid value: integer `65536`, expected u16"},
      {"set_item", R"({"item":{"boardId":1,"row":"a","col":"b"}})",
       "invalid args `item` for command `set_item`: invalid type: string \"b\", expected i32"},
      {"create_event", R"({"name":"e","actions":{}})",
       "invalid args `actions` for command `create_event`: invalid type: map, expected a sequence"},
      // The selection keeps row ids, which are never negative.
      {"set_current_profile_id", R"({"id":-1})",
       "invalid args `id` for command `set_current_profile_id`: invalid value: integer `-1`, expected a "
       "non-negative i32"},
      {"set_current_board_id", R"({"id":-2147483648})",
       "invalid args `id` for command `set_current_board_id`: invalid value: integer `-2147483648`, expected a "
       "non-negative i32"},
      {"set_current_client_id", R"({"id":-1})",
       "invalid args `id` for command `set_current_client_id`: invalid value: integer `-1`, expected a "
       "non-negative i32"},
      {"set_current_client_id", R"({"id":2147483648})",
       "invalid args `id` for command `set_current_client_id`: invalid value: integer `2147483648`, expected i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.payload);
    EXPECT_EQ(dispatch(recording, c.name, parse(c.payload)).answer, Answer(std::unexpected(c.error)));
  }
  // The total is read before the good calls below, which do run their bodies.
  EXPECT_EQ(recording.total(), 0);
  // A member that no argument asks for is ignored.
  EXPECT_EQ(dispatch(recording, "get_boards", parse(R"({"profileId":7,"extra":1})")).answer, Answer("null"));
  // Both ways of leaving an optional argument empty in one call: eventGroupId is null and queueId
  // is absent.
  EXPECT_EQ(dispatch(recording, "create_event", parse(R"({"name":"e","eventGroupId":null,"actions":[]})")).answer,
            Answer("null"));
  EXPECT_EQ(dispatch(recording, "set_current_client_id", parse(R"({"id":null})")).answer, Answer("null"));
}

// Bodies that read back their optional arguments.
boost::asio::awaitable<Answer> echo_client(std::shared_ptr<const Call> call) {
  const auto& id = call->args<ClientSelection>().id;
  co_return Answer(id ? std::to_string(*id) : std::string("none"));
}

// Fails by asking for a state nobody provided. The result is not used, so the line after it is
// reached only if require does not throw.
boost::asio::awaitable<Answer> throwing(std::shared_ptr<const Call> call) {
  (void)call->require<int>("Missing");
  co_return Answer("null");
}

TEST(CommandDispatch, BodiesGetTheirArgumentsAndFailuresAreAnsweredOnce) {
  Recording recording;
  Bodies bodies;
  bodies.task("set_current_client_id", [](std::shared_ptr<const Call> call) { return echo_client(call); });
  bodies.task("get_profiles", [](std::shared_ptr<const Call> call) { return throwing(call); });
  bodies.at_once("get_settings", [](const Call&) -> Answer { throw std::runtime_error("boom"); });
  // Replaces the recording bodies with these three, so any other command now has a row but no
  // body.
  recording.bodies = std::move(bodies);
  EXPECT_EQ(dispatch(recording, "set_current_client_id", parse(R"({"id":4})")).answer, Answer("4"));
  // An absent id reaches the body as an empty optional, not as 0.
  EXPECT_EQ(dispatch(recording, "set_current_client_id", parse(R"({})")).answer, Answer("none"));
  Dispatched missing = dispatch(recording, "get_profiles", parse("{}"));
  // The exception leaves a coroutine here and a plain function in the get_settings case below.
  // Both must end in exactly one failure answer, because the page would otherwise wait for ever or
  // be told twice.
  EXPECT_EQ(missing.answers, 1);
  // Asserted before error() is read: there must be an answer, and it must be a failure.
  ASSERT_TRUE(missing.answer && !missing.answer->has_value());
  EXPECT_NE(missing.answer->error().find("state() called before manage() for Missing"), std::string::npos);
  Dispatched thrown = dispatch(recording, "get_settings", parse("{}"));
  EXPECT_EQ(thrown.answers, 1);
  ASSERT_TRUE(thrown.answer && !thrown.answer->has_value());
  EXPECT_NE(thrown.answer->error().find("boom"), std::string::npos);
  // The arguments are good and the row exists, so the missing body is the reason given, with a
  // text of its own that differs from the one for an unknown command.
  Dispatched unbuilt = dispatch(recording, "get_boards", parse(R"({"profileId":1})"));
  EXPECT_EQ(unbuilt.answer, Answer(std::unexpected(std::string("command `get_boards` is not built yet"))));
}

// A row is written with its handler or not at all.
static_assert(!std::is_constructible_v<CommandRow, std::string_view>);
// Name and mode together are not enough either, so leaving out the handler is a compile error and
// not a gap found at run time.
static_assert(!std::is_constructible_v<CommandRow, std::string_view, Mode>);
// A null pointer must not slip through as a handler.
static_assert(!CommandHandler<std::nullptr_t>);
// The parameter fits, but int is no answer, so the return type is part of what makes a handler.
static_assert(!CommandHandler<int (*)(const Call&)>);

// Registering a body reports by its result whether it was taken. The first get_settings is; the
// second is refused because a name takes one body. get_boards is refused because its row says
// task, and the last name because it has no row.
TEST(CommandDispatch, BodiesMatchTheirRows) {
  Bodies bodies;
  auto none = [](const Call&) -> Answer { return Answer("null"); };
  EXPECT_TRUE(bodies.at_once("get_settings", none));
  EXPECT_FALSE(bodies.at_once("get_settings", none));
  EXPECT_FALSE(bodies.at_once("get_boards", none));
  EXPECT_FALSE(bodies.at_once("no_such_command", none));
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
