/*
 * Checks how the front end's dialog calls are turned into dialog options and how the outcome is
 * turned back into a JSON answer. The first tests feed raw arguments to the option readers,
 * including members of the wrong type. The others run whole calls against scripted dialogs, whose
 * answer must be set before the call is run, and compare the JSON that comes back for a pick, a
 * cancel and a failure.
 */
#include "desktop/frontend/dialogs.hpp"

#include <gtest/gtest.h>

#include "test_support/async_run.hpp"
#include "test_support/scripted_dialogs.hpp"

namespace korvel::desktop::frontend {
namespace {

using shell::Json;
using test_support::run_async;
using test_support::ScriptedDialogs;

TEST(FrontendDialogs, ReadTheOptionsTheFrontEndSends) {
  // The filters mix good and bad entries. "Images" is kept whole and "Nothing" is dropped for its
  // empty list. The third has a number as its name, so the name becomes empty, and of "txt", 4 and
  // "" only "txt" survives. "stray" is no object and is skipped.
  const Json args = Json::parse(R"({"options": {"title": "Choose an icon", "defaultPath": "/home/u/pic.png",
    "multiple": true, "directory": false,
    "filters": [{"name": "Images", "extensions": ["png", "svg"]}, {"name": "Nothing", "extensions": []},
                {"name": 3, "extensions": ["txt", 4, ""]}, "stray"]}})");
  const domain::OpenDialogOptions open = read_open_dialog_options(args);
  EXPECT_EQ(open.title, "Choose an icon");
  EXPECT_EQ(open.default_path, "/home/u/pic.png");
  EXPECT_TRUE(open.multiple);
  EXPECT_FALSE(open.directory);
  // A filter without any usable extension would match nothing and is left out.
  const std::vector<domain::DialogFilter> filters = {{"Images", {"png", "svg"}}, {"", {"txt"}}};
  EXPECT_EQ(open.filters, filters);

  const domain::SaveDialogOptions save = read_save_dialog_options(args);
  EXPECT_EQ(save.title, "Choose an icon");
  EXPECT_EQ(save.filters, filters);
}

// A wrong type is no error: whether the whole argument, the options or a single member is
// unusable, the result equals default options.
TEST(FrontendDialogs, MembersOfAnotherTypeCountAsNotGiven) {
  for (const char* text : {"null", "[]", R"({"options": null})", R"({"options": {"title": 1, "multiple": "yes",
       "defaultPath": false, "filters": {"name": "x"}}})"}) {
    const domain::OpenDialogOptions open = read_open_dialog_options(Json::parse(text));
    EXPECT_EQ(open, domain::OpenDialogOptions{}) << text;
  }
}

struct AnswerCase {
  const char* name;
  const char* cmd;
  bool multiple;
  // No value stands for a cancelled dialog, an empty list for a dialog that was confirmed with
  // nothing picked; both are answered with null.
  std::optional<std::vector<std::string>> picked;
  const char* expected;
};

TEST(FrontendDialogs, AnswerThePickedPathsOrNull) {
  // With multiple set the value is an array, otherwise a plain string.
  const std::vector<AnswerCase> cases = {
      {"one file", "plugin:dialog|open", false, std::vector<std::string>{"/a/b.png"}, R"({"ok":true,"value":"/a/b.png"})"},
      {"several files", "plugin:dialog|open", true, std::vector<std::string>{"/a", "/b"}, R"({"ok":true,"value":["/a","/b"]})"},
      {"cancelled", "plugin:dialog|open", false, std::nullopt, R"({"ok":true,"value":null})"},
      {"nothing picked", "plugin:dialog|open", true, std::vector<std::string>{}, R"({"ok":true,"value":null})"},
      {"saved", "plugin:dialog|save", false, std::vector<std::string>{"/out.korvelprofile"}, R"({"ok":true,"value":"/out.korvelprofile"})"},
      {"save cancelled", "plugin:dialog|save", false, std::nullopt, R"({"ok":true,"value":null})"},
  };
  for (const AnswerCase& c : cases) {
    auto dialogs = std::make_shared<ScriptedDialogs>();
    if (std::string_view(c.cmd) == "plugin:dialog|save") {
      // A save dialog yields a single path, so the first one is taken; a save case with a list
      // must therefore not leave it empty.
      dialogs->answer_save(c.picked ? std::optional<std::string>(c.picked->front()) : std::nullopt);
    } else {
      dialogs->answer_open(c.picked);
    }
    Json args = {{"options", {{"title", "T"}, {"multiple", c.multiple}}}};
    const Json answer = run_async(run_frontend_dialog(c.cmd, args, dialogs));
    // The serialized text is compared, so the order of the members counts too.
    EXPECT_EQ(answer.dump(), c.expected) << c.name;
    // Opened and saved are added up, so a call that showed a second dialog of either kind would
    // fail here.
    EXPECT_EQ(dialogs->opened.size() + dialogs->saved.size(), 1U) << c.name;
  }
}

TEST(FrontendDialogs, AFailingDialogIsAFailedCall) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  dialogs->answer_open(std::unexpected(domain::DomainError::infrastructure(std::string("zenity crashed"))));
  // The arguments hold no options at all, yet the dialog is still reached and its error comes back
  // as the text of the answer.
  const Json answer = run_async(run_frontend_dialog("plugin:dialog|open", Json::object(), dialogs));
  EXPECT_EQ(answer.at("ok"), false);
  EXPECT_EQ(answer.at("error"), "Infrastructure error: zenity crashed");
  EXPECT_TRUE(is_frontend_dialog("plugin:dialog|save"));
  EXPECT_FALSE(is_frontend_dialog("plugin:dialog|message"));
}

}  // namespace
}  // namespace korvel::desktop::frontend
