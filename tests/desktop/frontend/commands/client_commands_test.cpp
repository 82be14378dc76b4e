// The client, client-state, approval and profile commands on a temp database with the real services.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "deck_fixture.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "support/log/capture.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

using test::failure;
using test::success;

// Adds the rows these tests share to the deck fixture: two profiles, three boards and two devices
// that both belong to profile 1.
class ClientCommands : public test::DeckFixture {
 protected:
  void SetUp() override {
    // The fixture comes first, since seed writes into the database it prepares.
    DeckFixture::SetUp();
    // Boards 1 and 3 have a page, while board 2 has none. Profile 2 therefore has one board with a
    // page, board 3, which is where later tests expect devices and the selection to go.
    seed(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'Main'), (2, 'Other');
      INSERT INTO board (id, profile_id, uuid) VALUES (1, 1, 'b1'), (2, 1, 'b2'), (3, 2, 'b3');
      INSERT INTO page (board_id, position) VALUES (1, 0), (3, 0);
      INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'Phone', 1, 1), (2, 'c2', 'Tab', 1, 2);
    )sql");
  }
};

TEST_F(ClientCommands, ListReadAndRename) {
  // Only the list shows who is connected: c2 is online there, while get_client and update_client
  // answer false for the same device.
  presence->connected = {"c2"};
  EXPECT_EQ(harness.call("get_clients"),
            Answer(success(R"([{"id":1,"uuid":"c1","name":"Phone","profileId":1,"boardId":1,"online":false,"address":null},)"
                           R"({"id":2,"uuid":"c2","name":"Tab","profileId":1,"boardId":2,"online":true,"address":null}])")));
  EXPECT_EQ(harness.call("get_client", R"({"clientUuid":"c2"})"),
            Answer(success(R"({"id":2,"uuid":"c2","name":"Tab","profileId":1,"boardId":2,"online":false,"address":null})")));
  // The uuid is compared with its case, so "C2" finds nothing. That is answered as null, whereas
  // renaming an unknown id below is a failure.
  EXPECT_EQ(harness.call("get_client", R"({"clientUuid":"C2"})"), Answer(success("null")));
  EXPECT_EQ(harness.call("update_client", R"({"values":{"id":42,"name":"x"}})"), Answer(failure("Client not found: 42")));
  // A rename that found no client must leave no announcement behind.
  EXPECT_TRUE(announcements->all().empty());
  // A rename is announced, so that every list of devices shows the new name.
  EXPECT_EQ(harness.call("update_client", R"({"values":{"id":2,"name":" New "}})"),
            Answer(success(R"({"id":2,"uuid":"c2","name":" New ","profileId":1,"boardId":2,"online":false,"address":null})")));
  EXPECT_EQ(announcements->wait_for(1), std::vector<std::string>{"clients changed"});
}

TEST_F(ClientCommands, DeleteTellsOnlyTheDeletedDevice) {
  // Client 1 is the selected one, so deleting client 2 must not touch the selection.
  selection->selection = domain::Selection{1, 1, 1};
  EXPECT_EQ(harness.call("delete_client", R"({"id":2})"), Answer(success("true")));
  // The announcement carries the uuid, not the row id the command was given. The whole list is
  // compared, so a general "clients changed" in its place would fail.
  EXPECT_EQ(announcements->wait_for(1), std::vector<std::string>{"client deleted c2"});
  // Deleting a client that is already gone answers false and is no failure.
  EXPECT_EQ(harness.call("delete_client", R"({"id":2})"), Answer(success("false")));
  EXPECT_EQ(harness.call("get_clients"),
            Answer(success(R"([{"id":1,"uuid":"c1","name":"Phone","profileId":1,"boardId":1,"online":false,"address":null}])")));
}

TEST_F(ClientCommands, SelectionCommands) {
  // Null clears the client and is accepted while nothing else is selected. The state itself needs
  // a profile and a board, so reading it right after still fails.
  EXPECT_EQ(harness.call("set_current_client_id", R"({"id":null})"), Answer(success("null")));
  EXPECT_EQ(harness.call("get_client_state"), Answer(failure("Current state unavailable: profile or board not set")));
  EXPECT_EQ(harness.call("set_current_profile_id", R"({"id":2})"), Answer(success("null")));
  // Selecting profile 2 also chose a board: board 3, the one it has with a page.
  EXPECT_EQ(harness.call("get_client_state"),
            Answer(success(R"({"clientId":null,"profileId":2,"boardId":3,"backBoardId":null})")));
  // With no board to go back to the command still answers null.
  EXPECT_EQ(harness.call("go_back"), Answer(success("null")));
  EXPECT_EQ(harness.call("set_current_board_id", R"({"id":99})"), Answer(success("null")));
  // Board 99 does not exist. The command stores the id without looking it up, and the saved
  // selection shows it.
  EXPECT_EQ(selection->load().board_id, 99u);
}

TEST_F(ClientCommands, ProfilesAreCreatedRenamedAndDeleted) {
  // An empty name is accepted, and the new row gets id 3 because the seed used 1 and 2.
  const Answer created = harness.call("create_profile", R"({"name":""})");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, success("3"));
  EXPECT_EQ(harness.call("update_profile", R"({"id":3,"name":"Work"})"), Answer(success("null")));
  // The list holds the rename alone, so the creation before it announced nothing.
  EXPECT_EQ(announcements->wait_for(1), std::vector<std::string>{"profile changed 3"});
  EXPECT_EQ(harness.call("update_profile", R"({"id":77,"name":"x"})"),
            Answer(failure("Infrastructure error: Record not found")));
  // Two devices on profile 1 move to the first other profile's lowest page.
  EXPECT_EQ(harness.call("delete_profile", R"({"id":1})"), Answer(success("true")));
  EXPECT_EQ(harness.call("get_clients"),
            Answer(success(R"([{"id":1,"uuid":"c1","name":"Phone","profileId":2,"boardId":3,"online":false,"address":null},)"
                           R"({"id":2,"uuid":"c2","name":"Tab","profileId":2,"boardId":3,"online":false,"address":null}])")));
  // An unknown id still announces both.
  EXPECT_EQ(harness.call("delete_profile", R"({"id":55})"), Answer(success("false")));
  // Five lines are due: one from the rename, and a "profile changed" with a "clients changed" from
  // each of the two deletions. They are counted and not compared as a list, so their order stays
  // open.
  const auto lines = announcements->wait_for(5);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "profile changed 55"), 1);
  EXPECT_GE(std::count(lines.begin(), lines.end(), "clients changed"), 2);
}

TEST_F(ClientCommands, TheLastProfileIsNeverDeleted) {
  // Leaves profile 1 alone, with no device that could get in the way of the deletion.
  seed("DELETE FROM client; DELETE FROM profile WHERE id = 2;");
  EXPECT_EQ(harness.call("delete_profile", R"({"id":1})"), Answer(failure("No fallback profile available")));
  // The rows are read through the repository and not through a command, which shows that the
  // refusal came before anything was deleted.
  auto ids = persistence::SqliteProfileRepository().list_ids(handles->writer.lock().connection());
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::int32_t>{1});
}

// What is left of profiles 2 and 3: their boards and the marks of their begun deletions.
constexpr const char* rows_of_deleted = "SELECT (SELECT count(*) FROM board WHERE profile_id IN (2, 3)) + "
                                        "(SELECT count(*) FROM profile_deletion)";

// Looks straight into the tables, because a deleted profile disappears from reads before its rows
// do. The helpers tell those two moments apart.
class ProfileRemovalCommands : public ClientCommands {
 protected:
  std::int64_t count(const char* sql) {
    // The writer is locked for this statement only, so a caller that polls does not keep others
    // from writing between two counts. A failed read gives -1, which equals no expected count and
    // does not end the wait for zero either.
    auto row = handles->writer.lock()->prepare(sql)->fetch_one<std::int64_t>();
    return row ? std::get<0>(*row) : -1;
  }
  // The count once it reached nothing, or as it stands after a few seconds.
  std::int64_t count_once_gone(const char* sql) {
    // A steady clock keeps the limit right when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::int64_t left = count(sql);
    while (left != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      left = count(sql);
    }
    return left;
  }
  std::vector<std::int32_t> listed_profiles() {
    auto ids = persistence::SqliteProfileRepository().list_ids(handles->writer.lock().connection());
    // A failed read gives a list with -1 in it, so that it cannot pass for an empty table.
    return ids ? *ids : std::vector<std::int32_t>{-1};
  }
};

// The removal is held (as an exit holds it) while the deletion is answered: the answer does not
// wait for the rows, the profile is gone for every read at once, and the rows follow once the
// removal may go on.
TEST_F(ProfileRemovalCommands, TheAnswerComesBeforeTheRowsGoAndTheyGoSoonAfter) {
  // The removal must be stopped before the deletion is asked for. Otherwise it could finish before
  // the count below and make the 2 a matter of luck.
  services->profile_removal->stop();
  EXPECT_EQ(harness.call("delete_profile", R"({"id":2})"), Answer(success("true")));
  EXPECT_EQ(listed_profiles(), std::vector<std::int32_t>{1});
  // One board of profile 2 and one deletion mark: 1 + 1 = 2.
  EXPECT_EQ(count(rows_of_deleted), 2);
  services->profile_removal->resume();
  EXPECT_EQ(count_once_gone(rows_of_deleted), 0);
  EXPECT_EQ(count("SELECT count(*) FROM profile"), 1);
}

TEST_F(ProfileRemovalCommands, TwoProfilesDeletedBackToBackAreBothRemoved) {
  // Profile 3 gets two boards, so the two deletions together leave up to three boards and two
  // marks. The second one is asked for without waiting for the first to be cleared, and neither
  // may be lost.
  seed("INSERT INTO profile (id, name) VALUES (3, 'Third'); INSERT INTO board (id, profile_id, uuid) VALUES "
       "(4, 3, 'b4'), (5, 3, 'b5'); INSERT INTO page (board_id, position) VALUES (4, 0);");
  EXPECT_EQ(harness.call("delete_profile", R"({"id":2})"), Answer(success("true")));
  EXPECT_EQ(harness.call("delete_profile", R"({"id":3})"), Answer(success("true")));
  EXPECT_EQ(listed_profiles(), std::vector<std::int32_t>{1});
  EXPECT_EQ(count_once_gone(rows_of_deleted), 0);
  EXPECT_EQ(count("SELECT count(*) FROM profile"), 1);
}

// A stop (the exit) leaves what it has not removed begun; the next start removes it, and a
// deletion asked for while stopped starts no removal.
TEST_F(ProfileRemovalCommands, WhatAStoppedRemovalLeftIsRemovedByTheNextStart) {
  services->profile_removal->stop();
  EXPECT_EQ(harness.call("delete_profile", R"({"id":2})"), Answer(success("true")));
  // Waits for all work on the blocking pool. Had the deletion started a removal after all, it
  // would be done by now, and the count would be below 2.
  blocking.join();
  EXPECT_EQ(count(rows_of_deleted), 2);
  // The services are a parameter taken by value, so the coroutine frame owns them for as long as
  // it runs.
  auto start = [](std::shared_ptr<const app_services::AppServices> with) -> boost::asio::awaitable<domain::Result<void>> {
    auto profiles = co_await with->profile_service.lock();
    co_return co_await profiles->finish_begun_deletions();
  };
  auto finished = boost::asio::co_spawn(harness.executor(), start(services), boost::asio::use_future).get();
  EXPECT_TRUE(finished) << finished.error().to_string();
  // No polling here: finish_begun_deletions answers after the rows are gone. It does so although
  // the stopped removal was not resumed.
  EXPECT_EQ(count(rows_of_deleted), 0);
  EXPECT_EQ(count("SELECT count(*) FROM profile"), 1);
}

TEST_F(ClientCommands, ADeletionThatCommittedIsAnsweredWhenTheRepairFails) {
  // Profile 2 stays but has no board any more. Once profile 1 is deleted, the selection that
  // points at it has nowhere to go, and this is what makes the repair fail.
  seed("DELETE FROM client; DELETE FROM page WHERE board_id = 3; DELETE FROM board WHERE id = 3;");
  selection->selection = domain::Selection{std::nullopt, 1, 1};
  // The capture has to exist before the call, since it collects what is logged during its
  // lifetime.
  support::log::ScopedCapture capture;
  EXPECT_EQ(harness.call("delete_profile", R"({"id":1})"), Answer(success("true")));
  EXPECT_EQ(capture.find("The current selection could not be repaired after a profile was deleted").size(), 1u);
  // Both announcements still go out once each, because the deletion itself is committed whatever
  // becomes of the repair.
  const auto lines = announcements->wait_for(2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "profile changed 1"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "clients changed"), 1);
}

TEST_F(ClientCommands, AHeldServiceMutexDelaysOnlyItsOwnCommands) {
  selection->selection = domain::Selection{std::nullopt, 1, 1};
  // The test holds the mutex of the client service itself, in place of a slow command. get_clients
  // needs it, get_client_state does not.
  auto held = services->client_service.try_lock();
  ASSERT_TRUE(held.has_value());
  // Started without waiting for the answer, because call would block here until the mutex is free,
  // and that happens further down on this same thread.
  std::future<Answer> waiting = harness.start("get_clients", "{}");
  EXPECT_EQ(harness.call("get_client_state"),
            Answer(success(R"({"clientId":null,"profileId":1,"boardId":1,"backBoardId":null})")));
  // A timeout is the wanted outcome: after 50 ms the command must still be waiting for the mutex.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held->unlock();
  // The long limit is only there so that a hang fails instead of blocking the run. The wait ends
  // as soon as the answer is there.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(waiting.get().has_value());
}

// Stands in for the prompt and shows nothing, so a request stays pending until the command under
// test settles it.
class NoWindow final : public server::session::ConnectionRequestNotifier {
 public:
  void notify(const std::string&, const std::string&, const std::string&, const std::string&) override {}
};

// The coroutine keeps only the pointer, so the pending approval has to outlive it. The caller
// makes sure of that by blocking on the future while the approval is a local of its own.
boost::asio::awaitable<server::session::ApprovalDecision> await_decision(server::session::PendingApproval* pending) {
  co_return co_await pending->decision();
}

TEST_F(ClientCommands, ApprovalTakesAnyWrittenFormOfTheUuid) {
  auto runtime = std::make_shared<AppRuntime>();
  runtime->approval_registry = server::session::ApprovalRegistry::create(std::make_shared<NoWindow>());
  // The command finds the registry through the managed runtime, so this has to be in place before
  // the first response.
  harness.state->manage(runtime);
  auto pending = runtime->approval_registry->request_approval("Phone");
  std::string upper = pending.request_id();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id is sent in upper case and in braces, while the registry gave it out in its own form. It
  // has to match all the same, so the text is read as a uuid and not compared as a string.
  EXPECT_EQ(harness.call("respond_to_client_connection", R"({"uuid":"{)" + upper + R"(}","approved":false})"),
            Answer(success("null")));
  EXPECT_EQ(runtime->approval_registry->pending_count(), 0u);
  // The first response decides. The decision is fetched here as denied, and the approval sent
  // afterwards for the same uuid is answered with null and no error.
  EXPECT_EQ(boost::asio::co_spawn(harness.executor(), await_decision(&pending), boost::asio::use_future).get(),
            server::session::ApprovalDecision::Denied);
  EXPECT_EQ(harness.call("respond_to_client_connection", R"({"uuid":"{)" + upper + R"(}","approved":true})"),
            Answer(success("null")));

  support::log::ScopedCapture capture;
  // Inside the raw string, \n is a JSON escape, so the command receives a real line break within
  // the uuid. An unreadable uuid leads to a warning in the log, and the page still gets null.
  EXPECT_EQ(harness.call("respond_to_client_connection", R"({"uuid":"no\nuuid","approved":true})"),
            Answer(success("null")));
  // Without this flag the loop would pass when no event of that target was logged at all.
  bool warned = false;
  for (const auto& event : capture.events()) {
    if (event.target != "desktop_lib::commands::client_approval") continue;
    warned = true;
    // The uuid appears quoted and with its line break escaped, so text from the page cannot start
    // a log line of its own.
    EXPECT_TRUE(event.message.starts_with("Invalid client approval uuid \"no\\nuuid\": ")) << event.message;
    EXPECT_EQ(event.message.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
