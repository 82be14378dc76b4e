/*
 * Runs the file dialogs against a shell script in place of the real zenity, so no window opens.
 * The script records the arguments it received and replies with a prepared answer and exit status.
 * The tests thereby check both directions, options to command line and output to picked paths, and
 * also that nothing is started when the program or the display is missing.
 */
#include "desktop/adapters/dialogs.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop::adapters {
namespace {

namespace fs = std::filesystem;
using test_support::run_async;

// A stand-in for the dialog program: writes its arguments one per line beside itself, prints the
// prepared answer and ends with the prepared status.
class FakeDialogProgram {
 public:
  // The unnamed stream is closed at the end of its statement, so the script is complete before it
  // is made executable. "$@" in quotes keeps an argument with spaces on one line, which is what
  // lets the tests see where arguments begin and end.
  FakeDialogProgram() {
    std::ofstream(program()) << "#!/bin/sh\n"
                                "here=$(dirname \"$0\")\n"
                                "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                                "cat \"$here/answer\"\n"
                                "exit $(cat \"$here/status\")\n";
    fs::permissions(program(), fs::perms::owner_all);
  }
  fs::path program() const { return folder_ / "zenity"; }
  // Must be called before a dialog runs, since the script reads both files. They stay in place
  // until the next call, so one preparation can serve several runs.
  void prepare(const std::string& answer, int status) {
    std::ofstream(folder_ / "answer", std::ios::binary) << answer;
    std::ofstream(folder_ / "status") << status;
  }
  // Gives the arguments of the latest run only, as each run overwrites the file. If the script
  // never ran there is no file, and the result is empty.
  std::vector<std::string> arguments() const {
    std::ifstream in(folder_ / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  test::TempDir folder_{"korvel-dialog"};
};

TEST(ZenityDialogs, TheProgramsAnswerIsThePickedPathsOrACancel) {
  FakeDialogProgram fake;
  auto dialogs = make_dialogs({.program = fake.program(), .display = true});
  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::string output;
    int status;
    // Two layers of optional keep three outcomes apart: no outer value is an error, an outer value
    // with nothing inside is a cancel, and a list holds the picked paths.
    std::optional<Paths> expected;  // none: an error
  };
  // Paths are split at the byte 0x1f and the final newline is dropped, so spaces in a name
  // survive. Status 1 means cancelled, and so does status 0 with an empty line; status 5 is an
  // error that names the number.
  const std::vector<Case> cases{
      {"one file", "/home/ann/a b.png\n", 0, Paths{{"/home/ann/a b.png"}}},
      {"several files", "/x/a.png\x1f/x/b.png\n", 0, Paths{{"/x/a.png", "/x/b.png"}}},
      {"cancelled", "", 1, Paths{}},
      {"nothing picked", "\n", 0, Paths{}},
      {"the program failed", "", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.prepare(c.output, c.status);
    domain::OpenDialogOptions several;
    several.multiple = true;
    const auto opened = run_async(dialogs->open(several));
    if (!c.expected) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().to_string(), "Infrastructure error: The file dialog failed (exit status 5)");
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(*opened, *c.expected);
  }
  fake.prepare("/home/ann/deck.json\n", 0);
  const auto saved = run_async(dialogs->save({}));
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(*saved, std::optional<std::string>("/home/ann/deck.json"));
  fake.prepare("", 1);
  EXPECT_EQ(run_async(dialogs->save({})).value(), std::optional<std::string>());
}

// The title holds shell syntax and must arrive as one argument, unexpanded. In the filters, the
// bar in "Images | all" is removed because it separates name from patterns, leaving two spaces.
// "../x" and the empty extension are dropped, a filter without a name takes its pattern as the
// name, and "Bad" disappears because its only extension is unusable.
TEST(ZenityDialogs, OptionsBecomeArgumentsOfTheirOwn) {
  FakeDialogProgram fake;
  fake.prepare("", 1);
  ZenityDialogs dialogs(fake.program());
  const domain::OpenDialogOptions options{
      .title = "Pick; $(rm -rf ~) an icon",
      .filters = {{"Images | all", {"png", "svg", "../x", ""}}, {"", {"*"}}, {"Bad", {"a b"}}},
      .default_path = "/home/ann/My Pictures/",
      .multiple = false,
      .directory = true,
  };
  EXPECT_TRUE(run_async(dialogs.open(options)));
  EXPECT_EQ(fake.arguments(), (std::vector<std::string>{
                                  "--file-selection",
                                  "--separator=\x1f",
                                  "--directory",
                                  "--title=Pick; $(rm -rf ~) an icon",
                                  "--filename=/home/ann/My Pictures/",
                                  "--file-filter=Images  all | *.png *.svg",
                                  "--file-filter=* | *",
                              }));
  domain::SaveDialogOptions export_options;
  export_options.title = "Export";
  export_options.filters = {{"Decks", {"json"}}};
  EXPECT_TRUE(run_async(dialogs.save(export_options)));
  EXPECT_EQ(fake.arguments(),
            (std::vector<std::string>{"--file-selection", "--save", "--title=Export", "--file-filter=Decks | *.json"}));
}

TEST(Dialogs, WithoutTheProgramOrADisplayEveryDialogIsCancelledWithAWarning) {
  FakeDialogProgram fake;
  // An answer that would show if the script ran by mistake: the result would then be this path and
  // not a cancel.
  fake.prepare("/should/not/run\n", 0);
  struct Case {
    const char* name;
    DialogSetup setup;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"no display", {.program = fake.program(), .display = false}, "there is no display"},
      {"no program", {.program = std::nullopt, .display = true}, "zenity is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::log::ScopedCapture log;
    DialogSetup setup = c.setup;
    std::optional<std::string> saved_path;
    if (!setup.program) {
      // Nothing to find in PATH.
      const char* path = std::getenv("PATH");
      // Copied into a string because the pointer from getenv may no longer be valid once setenv
      // changes the variable.
      saved_path = path ? std::optional<std::string>(path) : std::nullopt;
      ::setenv("PATH", "/nonexistent", 1);
    }
    // Without a given program the search in PATH has to happen inside this call, as PATH is
    // restored on the next line, before any dialog is opened.
    auto dialogs = make_dialogs(setup);
    if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
    EXPECT_EQ(run_async(dialogs->open({})).value(), std::optional<std::vector<std::string>>());
    EXPECT_EQ(run_async(dialogs->save({})).value(), std::optional<std::string>());
    const auto warnings = log.find("No file dialog can be shown; answered as cancelled", "desktop_lib::adapters::dialogs");
    // One warning for open and one for save, counted afresh for each case because the capture is
    // created inside the loop.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, support::log::Level::warn);
    EXPECT_TRUE(fake.arguments().empty());
  }
}

}  // namespace
}  // namespace korvel::desktop::adapters
