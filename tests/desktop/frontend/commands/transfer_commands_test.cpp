// The profile transfer commands through invoke_dispatch, on a temp database with the real transfer
// service: an exported archive is imported again.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "deck_fixture.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "support/log/capture.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

using test::failure;
using test::success;

// Each test gets a fresh fixture, so ids start again from the seeded rows and the first import is
// expected to get profile id 3. The runtime and the selection are shared between the test body and
// the commands, which lets a test change the folders or make the selection refuse, and then look
// at the outcome.
class TransferCommands : public test::DeckFixture {
 protected:
  void SetUp() override {
    DeckFixture::SetUp();
    // Profile 1 owns both boards, and each board has a page; profile 2 owns nothing. The tests
    // rely on that contrast: a copy of the first can become current after its import, a copy of
    // the second cannot.
    seed(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'Main'), (2, 'Empty');
      INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (2, 1, 'b2');
      INSERT INTO page (board_id, position) VALUES (2, 0), (1, 1);
    )sql");
    std::filesystem::create_directories(dir / "data");
    runtime->folders.data = dir / "data";
    // The commands get the same shared object that the fixture keeps, so a later change to its
    // folders reaches them without managing it again.
    harness.state->manage(runtime);
    selection->selection = domain::Selection{std::nullopt, 1, 1};
  }

  std::string archive(std::string_view name) { return (dir / name).string(); }

  // The path is pasted in without JSON escaping, so it must not hold a quote, a backslash or a
  // control character.
  std::string export_call(int profile, const std::string& path) {
    return "{\"profileId\":" + std::to_string(profile) + ",\"path\":\"" + path + "\"}";
  }
  std::string import_call(const std::string& path) { return "{\"path\":\"" + path + "\"}"; }

  std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>();
};

// Ids 1 and 2 are taken, so the archive of profile 1 comes back as profile 3. The current board
// must be a new one as well, since boards 1 and 2 belong to the exported profile.
TEST_F(TransferCommands, AnImportedProfileWithPagesBecomesCurrent) {
  const std::string path = archive("main.zip");
  ASSERT_EQ(harness.call("export_profile", export_call(1, path)), Answer(success("null")));
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(harness.call("import_profile", import_call(path)),
            Answer(success(R"({"profileId":3,"missingRoutineUuids":[],"missingVariableUuids":[],"itemsMissingVariables":[]})")));
  const domain::Selection now = selection->load();
  EXPECT_EQ(now.profile_id, 3u);
  EXPECT_NE(now.board_id, 1u);
  EXPECT_NE(now.board_id, 2u);
}

// The import itself succeeds and answers id 3; only the selection stays on profile 1.
TEST_F(TransferCommands, AProfileWithoutBoardsIsImportedWithoutChangingTheCurrentProfile) {
  const std::string path = archive("empty.zip");
  ASSERT_EQ(harness.call("export_profile", export_call(2, path)), Answer(success("null")));
  EXPECT_EQ(harness.call("import_profile", import_call(path)),
            Answer(success(R"({"profileId":3,"missingRoutineUuids":[],"missingVariableUuids":[],"itemsMissingVariables":[]})")));
  EXPECT_EQ(selection->load().profile_id, 1u);
}

TEST_F(TransferCommands, FailuresOfTheServiceAreAnswered) {
  EXPECT_EQ(harness.call("export_profile", export_call(9, archive("none.zip"))),
            Answer(failure("Profile not found: 9")));
  // A refused export must not leave an archive behind.
  EXPECT_FALSE(std::filesystem::exists(archive("none.zip")));
  // Only the start of the answer is compared, which leaves the wording of the error open.
  const Answer missing = harness.call("import_profile", import_call(archive("absent.zip")));
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->starts_with(R"({"success":false,"data":null,"error":")")) << *missing;
}

TEST_F(TransferCommands, AnImportFromAFifoFailsAtOnceAndHoldsNoExportUp) {
  // Opening a FIFO for reading would wait for a writer that never comes, holding the transfer.
  const std::string fifo = archive("pipe.zip");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(harness.call("import_profile", import_call(fifo)),
            Answer(failure("Infrastructure error: Not a regular file")));
  // This export shows that the failed import has let go of the transfer: it would not get through
  // while an import still held it.
  EXPECT_EQ(harness.call("export_profile", export_call(1, archive("after.zip"))), Answer(success("null")));
}

TEST_F(TransferCommands, NoDataFolderTouchesNothing) {
  runtime->folders.data.clear();
  EXPECT_EQ(harness.call("export_profile", export_call(1, archive("x.zip"))),
            Answer(failure("Infrastructure error: unknown path")));
  EXPECT_FALSE(std::filesystem::exists(archive("x.zip")));
  EXPECT_EQ(harness.call("import_profile", import_call(archive("x.zip"))),
            Answer(failure("Infrastructure error: unknown path")));
}

// The profile is committed before the selection follows it: a selection that cannot be saved leaves
// an imported profile that the answer must still name.
TEST_F(TransferCommands, ASelectionThatCannotFollowTheImportStillAnswersTheImportedProfile) {
  const std::string path = archive("main.zip");
  ASSERT_EQ(harness.call("export_profile", export_call(1, path)), Answer(success("null")));
  // Set after the export, so that only the import meets a selection that cannot be saved.
  selection->refuse = true;
  // The capture has to exist before the import runs, or the logged message would be missed.
  support::log::ScopedCapture capture;
  EXPECT_EQ(harness.call("import_profile", import_call(path)),
            Answer(success(R"({"profileId":3,"missingRoutineUuids":[],"missingVariableUuids":[],"itemsMissingVariables":[]})")));
  EXPECT_EQ(capture.find("The imported profile could not be made current").size(), 1u);
  EXPECT_EQ(selection->load().profile_id, 1u);
}

TEST_F(TransferCommands, TwoImportsStartedTogetherEachGetTheirOwnProfile) {
  const std::string path = archive("main.zip");
  ASSERT_EQ(harness.call("export_profile", export_call(1, path)), Answer(success("null")));
  // Both calls are started before either answer is awaited, so the two imports can overlap.
  auto first = harness.start("import_profile", import_call(path));
  auto second = harness.start("import_profile", import_call(path));
  std::vector<std::string> answers;
  for (auto* answer : {&first, &second}) {
    const Answer got = answer->get();
    ASSERT_TRUE(got.has_value());
    answers.push_back(*got);
  }
  // Either import may finish first, so the answers are sorted: the one with id 3 comes before the
  // one with id 4. A shared or repeated id would fail the comparison.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{success(R"({"profileId":3,"missingRoutineUuids":[],"missingVariableUuids":[],"itemsMissingVariables":[]})"),
                                               success(R"({"profileId":4,"missingRoutineUuids":[],"missingVariableUuids":[],"itemsMissingVariables":[]})")}));
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
