// The built program as a child process: a data folder with a migrated database holding the live
// deck and a settings file naming a free port; once its set-up is complete a device registers,
// presses and receives the new item state; SIGTERM ends it cleanly.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/slowdown.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

using test_support::program_environment;

// The store, the log and the database are read only once stop() has returned the exit code, so
// these checks see what the whole run left behind, its shutdown included.
TEST(Program, ServesADeviceFromItsStoredDeckAndEndsCleanlyOnSigterm) {
  test::TempDir data;
  prepare_database(data.path());
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);

  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  const std::string before = korvel.output();
  // If the first text is missing, find() gives npos, the largest value, and the comparison fails
  // too, so this checks presence as well as order.
  EXPECT_LT(before.find("log file directory"), before.find("setup started")) << before;
  // The control file must be there while the program serves; after the exit it is expected to be
  // gone.
  EXPECT_TRUE(std::filesystem::exists(data / "korvel-control.json"));

  {
    // The inner scope ends the device's client before the SIGTERM, so this shutdown runs with no
    // device held open by the test.
    server::testkit::WsClient phone(port, "/ws/client");
    phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone","device":{"type":"mobile"}}}})");
    // An event without the key falls back to the empty string, so a wrong message fails the
    // comparison and the program's output is printed with it.
    ASSERT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();
    phone.send_text(R"({"type":"event","event":{"event":"press","payload":10}})");
    const nlohmann::json items = next_event(phone);
    ASSERT_EQ(items.value("event", ""), "itemsState") << korvel.output();
    // State 101 is looked for twice: here in what the device is told, and at the end in the row
    // stored for item 10. A press that reached only one of the two would fail.
    EXPECT_EQ(items.at("payload").at(0).at("state").at("id"), 101);
  }

  // Zero means the program caught the signal and finished its own shutdown. A death by the signal
  // would not count as a clean end.
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
  EXPECT_FALSE(std::filesystem::exists(data / "korvel-control.json"));
  std::ifstream stored(data / "store.json");
  const auto store = nlohmann::json::parse(stored);
  EXPECT_EQ(store.at("analytics").at("analyticsId").get<std::string>().size(), 36u) << store.dump();
  // The port written before the launch must still be in the file after the program's run.
  EXPECT_EQ(store.at("settings").at("server").at("port"), port);
  // The day's log file holds the same run.
  std::string logged;
  for (const auto& entry : std::filesystem::directory_iterator(data / "logs")) {
    // Matched by prefix, so the test need not work out the rest of the name.
    if (entry.path().filename().string().starts_with("korvel.log.")) {
      std::ifstream in(entry.path());
      logged.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  EXPECT_NE(logged.find("desktop_lib::startup: setup complete"), std::string::npos) << logged;

  // The test opens the database itself only now that the program has exited, so it judges the file
  // as the program left it.
  auto handles = persistence::create_pool(data.path());
  ASSERT_TRUE(handles) << handles.error().to_string();
  auto writer = handles->writer.lock();
  auto check = writer->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  ASSERT_EQ(check->step(), persistence::sqlite::StepResult::row);
  EXPECT_EQ(check->column_text(0), "ok");
  persistence::SqliteItemRepository items;
  auto item = items.find(writer.connection(), 10);
  // Three things can be absent: the lookup's result, the item and its state. They are tested in
  // that order because each one is reached through the one before it.
  ASSERT_TRUE(item && *item && (**item).state);
  EXPECT_EQ((**item).state->id, 101);
}

// Half a second of a 441 Hz square wave: 16-bit mono PCM at 44.1 kHz.
void write_tone(const std::filesystem::path& path) {
  // Writes the lowest byte first, as WAV requires, whatever the byte order of the machine: 0x2000
  // in 2 bytes becomes 00 20.
  const auto put = [](std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  constexpr std::uint32_t rate = 44'100;
  // 22,050 samples of 2 bytes each, so 44,100 bytes of sound data.
  constexpr std::uint32_t samples = rate / 2;
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  // The RIFF size counts what follows this field: 4 bytes for "WAVE", 8 + 16 for the format chunk
  // and 8 for the data chunk's header make 36. With the samples it is 44,136, and the file is 8
  // bytes longer.
  put(out, 36 + samples * 2, 4);
  out << "WAVEfmt ";
  // Length of the format chunk's body, the six fields up to "data": 2 + 2 + 4 + 4 + 2 + 2. It must
  // change if a field is added.
  put(out, 16, 4);
  put(out, 1, 2);         // PCM
  put(out, 1, 2);         // mono
  put(out, rate, 4);
  put(out, rate * 2, 4);  // bytes a second
  put(out, 2, 2);         // bytes a frame
  // Bits a sample; it has to agree with the 2 bytes a frame above and with the width written in
  // the loop below.
  put(out, 16, 2);
  out << "data";
  put(out, samples * 2, 4);
  // The sign flips every 50 samples, so a period is 100 samples and 44,100 / 100 gives 441 Hz. As
  // signed 16-bit values the two levels are 8192 and -8192; neither is zero, which lets
  // holds_sound() tell the tone from silence.
  for (std::uint32_t i = 0; i < samples; ++i) put(out, (i / 50) % 2 == 0 ? 0x2000 : 0xE000, 2);
}

// The kernel lists each file mapped into the process here, so a library loaded while it runs shows
// up as well. The name is matched anywhere in the line, which leaves directory and version suffix
// open. If the list cannot be read, the answer is false.
bool maps_file(pid_t pid, std::string_view name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Whether the raw sound SDL's disk driver wrote holds anything but silence.
bool holds_sound(const std::filesystem::path& path) {
  // Silence in signed samples is all zero bytes, so one other byte is enough. A file that does not
  // exist yet reads as empty and gives false, which lets the caller poll before the driver has
  // created it.
  std::ifstream in(path, std::ios::binary);
  for (char byte = 0; in.get(byte);) {
    if (byte != 0) return true;
  }
  return false;
}

TEST(Program, LoadsTheSoundOutputOnlyForTheFirstSoundAndPlaysIt) {
  test::TempDir data;
  prepare_database(data.path());
  const std::filesystem::path tone = data / "tone.wav";
  write_tone(tone);
  {
    // The pool lives only in this block, so the test has let go of the database before the program
    // is started on it.
    auto handles = persistence::create_pool(data.path());
    ASSERT_TRUE(handles) << handles.error().to_string();
    // The rows form a chain that a press follows: item 12 has a 'press' trigger, the trigger names
    // action list 4, and that list holds one play-sound action whose settings carry the tone's
    // path. The ids must match across the four inserts.
    ASSERT_TRUE(handles->writer.lock()->execute_script(
        "INSERT INTO item (id, board_id, row, col) VALUES (12, 1, 0, 2);"
        "INSERT INTO action_list (id) VALUES (4);"
        "INSERT INTO trigger (action_list_id, item_id, type) VALUES (4, 12, 'press');"
        "INSERT INTO action (uuid, action_list_id, type, \"group\", position, settings) VALUES "
        "('a4', 4, 'play-sound', 'system', 0, '" + nlohmann::json{{"path", tone.string()}}.dump() + "');"));
  }
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);
  const std::filesystem::path played = data / "played.raw";
  std::vector<std::string> environment = program_environment(data.path());
  // SDL's disk driver writes the samples to the file named below instead of to a device, so the
  // test needs no sound card and can read what was played.
  environment.push_back("SDL_AUDIODRIVER=disk");
  environment.push_back("SDL_DISKAUDIOFILE=" + played.string());

  Child korvel({KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  server::testkit::WsClient phone(port, "/ws/client");
  phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone"}}})");
  ASSERT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();
  // Started, serving and with a device, the program has not loaded the sound output.
  EXPECT_FALSE(maps_file(korvel.pid(), "korvel-sound.so"));
  EXPECT_FALSE(maps_file(korvel.pid(), "libavcodec"));
  EXPECT_FALSE(maps_file(korvel.pid(), "libSDL2"));

  phone.send_text(R"({"type":"event","event":{"event":"press","payload":12}})");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The file is read afresh on each pass until sound appears or 20 seconds are over. The check
  // after the loop reads it once more, so it does not matter which of the two ended the wait.
  while (!holds_sound(played) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(holds_sound(played)) << korvel.output();
  EXPECT_TRUE(maps_file(korvel.pid(), "korvel-sound.so"));
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

TEST(Program, ASecondLaunchOnTheSameDataFolderAsksTheFirstToShowItselfAndEnds) {
  test::TempDir data;
  test_support::write_program_settings(data.path(), free_port());
  Child first({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(first.wait_for_line("setup complete")) << first.output();

  Child second({KORVEL_BINARY}, program_environment(data.path()));
  EXPECT_TRUE(second.wait_for_line("already runs for this data folder", std::chrono::seconds(20))) << second.output();
  // Zero in place of a signal: the second launch has to end by itself, and this collects its exit
  // code.
  EXPECT_EQ(second.stop(0), 0) << second.output();
  // With no window opened (no display here), the first one says where its front-end is.
  EXPECT_TRUE(first.wait_for_line("No window was opened; the front-end is at", std::chrono::seconds(10))) << first.output();
  EXPECT_EQ(first.stop(SIGINT), 0) << first.output();
}

TEST(Program, ATakenPortIsLoggedAndTheProgramRunsOnWithoutItsServer) {
  test::TempDir data;
  boost::asio::io_context context;
  // Port 0 lets the system choose a free port. The acceptor stays open to the end of the test, so
  // the port is taken for the program's whole run.
  boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::address_v4::any(), 0});
  const std::uint16_t port = taken.local_endpoint().port();
  test_support::write_program_settings(data.path(), port);

  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  // Only the text up to the colon is compared, as the reason after it comes from the system. The
  // failure must be in the output by the time the set-up is complete.
  EXPECT_NE(korvel.output().find("Server failed to start message=could not bind server to port " +
                                 std::to_string(port) + ": "),
            std::string::npos)
      << korvel.output();
  EXPECT_FALSE(std::filesystem::exists(data / "korvel-control.json"));
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

// A fresh start fails at its first bind, as the port is another program's; a restart tries it again
// for a while, since the program it replaces may still hold it, and binds it once it is let go.
TEST(Program, ATakenPortFailsAFreshStartAtOnceAndARestartBindsItOnceItIsLetGo) {
  test::TempDir data;
  boost::asio::io_context context;
  // Held by pointer so that the port can be released in the middle of the test.
  auto taken = std::make_unique<boost::asio::ip::tcp::acceptor>(
      context, boost::asio::ip::tcp::endpoint{boost::asio::ip::address_v4::any(), 0});
  const std::uint16_t port = taken->local_endpoint().port();
  test_support::write_program_settings(data.path(), port);
  const std::string tried_again = "The port is taken; it is tried again";

  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("Server failed to start")) << korvel.output();
  // The first start must not have tried again; the same text is what marks the restarted program
  // further down.
  EXPECT_EQ(korvel.output().find(tried_again), std::string::npos) << korvel.output();
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();

  try {
    // The restart is asked for while the port is still held, so the program that starts again
    // finds it taken at its first bind.
    FrontEnd window(data / "open-korvel.html");
    (void)window.invoke("restart_app", nlohmann::json::object());
  } catch (const std::exception&) {
    // The answer may be lost with the program that restarts.
  }
  // The retry has to be seen before the port is released. Released earlier, the port could be
  // bound at the first attempt and this line would never come.
  ASSERT_TRUE(korvel.wait_for_line(tried_again)) << korvel.output();
  taken.reset();
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  // The fresh start's own failure stands earlier in the same output, so only the part from the
  // first retry on is searched.
  const std::string restarted = korvel.output().substr(korvel.output().find(tried_again));
  EXPECT_EQ(restarted.find("Server failed to start"), std::string::npos) << korvel.output();
  server::testkit::WsClient phone(port, "/ws/client");
  phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone"}}})");
  EXPECT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

// A directory under the settings file's name cannot be opened for writing even by root, so the
// failure does not depend on the user who runs the test.
TEST(Program, ASetUpFailureEndsTheProcessWith101AndStartsNothing) {
  test::TempDir data;
  // A settings file that cannot be written fails the settings check.
  std::filesystem::create_directories(data / "store.json");
  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  EXPECT_TRUE(korvel.wait_for_line("running the application failed error=Infrastructure error: ",
                                   std::chrono::seconds(30)))
      << korvel.output();
  EXPECT_EQ(korvel.stop(0), 101) << korvel.output();
  // Looked for after the process has ended, when no later line can still add it.
  EXPECT_EQ(korvel.output().find("setup complete"), std::string::npos);
}

TEST(Program, VersionAndUnknownArguments) {
  // The exit code also picks the text to wait for: 0 goes with the version line, 2 with the usage
  // line.
  for (auto [argument, code] : {std::pair{"--version", 0}, std::pair{"--loud", 2}}) {
    Child korvel({KORVEL_BINARY, argument}, {});
    const bool said = korvel.wait_for_line(code == 0 ? "Korvel " : "usage: korvel", std::chrono::seconds(10));
    EXPECT_TRUE(said) << korvel.output();
    EXPECT_EQ(korvel.stop(0), code) << argument;
  }
}


TEST(Program, StartsTheInstalledPluginsWithTheNodeBesideItAndStopsThemOnExit) {
  test::TempDir data;
  test_support::write_program_settings(data.path(), free_port());
  const std::filesystem::path fixtures = KORVEL_PLUGIN_FIXTURES;
  std::filesystem::create_directories(data / "plugins" / "fixture");
  std::filesystem::copy_file(fixtures / "plugin.js", data / "plugins" / "fixture" / "plugin.js");
  std::ofstream(data / "plugins" / "fixture" / "manifest.json")
      << R"({"name":"fixture","title":"Fixture","version":"1.0.0","description":"","apiVersion":1,"main":"plugin.js","actions":[]})";
  std::vector<std::string> environment = program_environment(data.path());
  // The plugin's script was copied away from its node_modules folder; NODE_PATH lets Node still
  // find the packages there.
  environment.push_back("NODE_PATH=" + (fixtures / "node_modules").string());

  Child korvel({KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel.wait_for_line("Spawning Plugin process")) << korvel.output();
  const std::filesystem::path log = data / "plugins" / "fixture" / "logs" / "fixture.log";
  // The spawn line above only says that a process was started; this looks in the plugin's log for
  // the sign that it got as far as authenticating. A log not yet created reads as empty text and
  // counts as not yet.
  const auto authenticated = [&] {
    std::ifstream in(log);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return text.find("INFO message event authenticated") != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!authenticated() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(authenticated()) << korvel.output();
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

TEST(Program, AnswersOnlyItsOwnNamesAndKeepsAConnectedDeviceThroughAConnectionFlood) {
  test::TempDir data;
  prepare_database(data.path());
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);
  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();

  // A page whose name was rebound to this machine's address.
  server::testkit::ClientRequest rebound;
  rebound.target = "/client/";
  // The request reaches the program's real port, but its Host header names another site. 421 is
  // HTTP's Misdirected Request.
  rebound.host = "rebound.example:" + std::to_string(port);
  EXPECT_EQ(server::testkit::send(port, rebound).status, 421u);
  EXPECT_TRUE(korvel.wait_for_line("security: Request for a foreign host refused", std::chrono::seconds(10)))
      << korvel.output();

  // Connected before the flood, this device is older than all of the flood's connections. It would
  // go before them if age alone decided, but unlike them it has sent a request.
  server::testkit::WsClient phone(port, "/ws/client");
  phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone","device":{"type":"mobile"}}}})");
  ASSERT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();

  // More connections than the server holds, from a peer that then sends nothing.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Each socket of the flood takes a descriptor in the test's own process, so its soft limit is
  // raised to the hard one. The program was started earlier and keeps the limit it has.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // 1,100 sockets plus room for what the test already has open; too low a limit is reported here
  // instead of as failed connects.
  ASSERT_GE(limit.rlim_cur, 1300u) << "the test needs more descriptors than the hard limit allows";
  boost::asio::io_context context;
  std::vector<boost::asio::ip::tcp::socket> flood;
  const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
  // The sockets stay in the vector so that the connections remain open together. A failed connect
  // is left in ec without ending the test, as the checks below decide the outcome.
  for (int i = 0; i < 1100; ++i) {
    flood.emplace_back(context);
    boost::system::error_code ec;
    flood.back().connect(server, ec);
  }
  // At the cap the oldest of them, which never sent a request, made room for the newer ones.
  pollfd first{flood.front().native_handle(), POLLIN, 0};
  const auto closing = std::chrono::duration_cast<std::chrono::milliseconds>(test::slowed(std::chrono::seconds(5)));
  // A connection closed by the server becomes readable, so poll() returns 1; 0 would mean that the
  // time ran out with it still open.
  EXPECT_EQ(::poll(&first, 1, static_cast<int>(closing.count())), 1);
  char byte = 0;
  // Zero bytes is an orderly end of the connection; data would give 1 and a reset -1.
  EXPECT_EQ(::recv(flood.front().native_handle(), &byte, 1, 0), 0);

  // The device connected before keeps working through it.
  phone.send_text(R"({"type":"event","event":{"event":"press","payload":10}})");
  // Asked while the flood's sockets are still held, since clearing them first would prove nothing
  // about the load.
  EXPECT_EQ(next_event(phone).value("event", ""), "itemsState") << korvel.output();

  // The server may take a moment to notice the closed connections, so a new request is tried up to
  // 100 times with 50 ms between failures, about 5 seconds of pauses.
  flood.clear();
  bool answered = false;
  for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
    try {
      // Any HTTP status counts, as the question is whether a new connection is served at all, not
      // what the page holds.
      answered = server::testkit::get(port, "/client/").status != 0;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

}  // namespace
}  // namespace korvel::e2e
