// The program killed with SIGKILL at random moments while a device presses and the front-end edits
// the deck, round after round on the same data folder. Each restart must find a sound database that
// holds every change the program had answered as done, a settings file that reads as JSON, and no
// half-installed package or half-imported profile left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "persistence/pool.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using server::testkit::WsClient;

// What the program answered as done, gathered by the two writers of a round.
struct Answered {
  std::mutex lock;
  std::vector<std::string> profiles;  // names of profiles whose creation succeeded
  std::optional<std::int64_t> item_state;  // the state item 10 was last reported in
  bool press_in_flight = false;  // a press was sent whose answer never came
  int presses = 0;  // presses answered
};

void press_until_gone(std::uint16_t port, Answered& answered, const std::atomic<bool>& killed) {
  try {
    WsClient phone(port, "/ws/client");
    phone.send_text(registration("Known", "known-uuid"));
    if (next_event(phone).value("event", "") != "clientState") return;
    while (!killed) {
      {
        std::lock_guard guard(answered.lock);
        answered.press_in_flight = true;
      }
      const nlohmann::json event = press_until_answered(phone, 10);
      if (!event.is_object()) return;
      std::lock_guard guard(answered.lock);
      answered.item_state = event.at("payload").at(0).at("state").at("id").get<std::int64_t>();
      answered.press_in_flight = false;
      ++answered.presses;
    }
  } catch (const std::exception&) {
    // The program was killed under the device.
  }
}

void edit_until_gone(const fs::path& launch_file, int round, Answered& answered, const std::atomic<bool>& killed) {
  try {
    FrontEnd front_end(launch_file);
    for (int n = 0; !killed; ++n) {
      const std::string name = fmt::format("r{}-{}", round, n);
      const nlohmann::json created = front_end.invoke("create_profile", {{"name", name}});
      if (!created.value("success", false)) continue;
      {
        std::lock_guard guard(answered.lock);
        answered.profiles.push_back(name);
      }
      // Every other edit also moves the window's selection, which lives in the settings file.
      if (n % 2 == 0) {
        front_end.invoke("set_current_profile_id", {{"id", created.at("data")}});
      }
    }
  } catch (const std::exception&) {
    // The program was killed under the front-end.
  }
}

struct Stored {
  std::string integrity;
  std::set<std::string> profiles;
  std::optional<std::int64_t> item_state;
};

Stored read_stored(const fs::path& data) {
  Stored stored;
  auto handles = persistence::create_pool(data);
  if (!handles) throw std::runtime_error(handles.error().to_string());
  auto writer = handles->writer.lock();
  auto check = writer->prepare("PRAGMA integrity_check");
  if (check && check->step() == persistence::sqlite::StepResult::row) stored.integrity = check->column_text(0).value_or("");
  auto names = writer->prepare("SELECT name FROM profile");
  while (names && names->step() == persistence::sqlite::StepResult::row) stored.profiles.insert(names->column_text(0).value_or(""));
  persistence::SqliteItemRepository items;
  auto item = items.find(writer.connection(), 10);
  if (item && *item && (**item).state) stored.item_state = (**item).state->id;
  return stored;
}

// The temporary file of a save of the settings file, as a kill cuts it short.
constexpr std::string_view unsaved_settings = ".store.json.Ab12Cd";

// Leftovers of a package installation, a profile import and a save of the settings that a kill cut
// short.
void plant_leftovers(const fs::path& data) {
  for (const fs::path& staged : {data / "plugins" / ".staging" / "0b0c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3",
                                 data / "icons" / ".staging" / "1b0c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3",
                                 data / ".import-staging" / "0"}) {
    fs::create_directories(staged);
    std::ofstream(staged / "manifest.json") << "{}";
  }
  std::ofstream(data / unsaved_settings) << R"({"settings":)";
}

std::vector<std::string> leftovers(const fs::path& data) {
  std::vector<std::string> found;
  for (const fs::path& staging : {data / "plugins" / ".staging", data / "icons" / ".staging"}) {
    std::error_code ignored;
    for (fs::directory_iterator it(staging, ignored), end; !ignored && it != end; it.increment(ignored)) {
      found.push_back(it->path().string());
    }
  }
  if (fs::exists(data / ".import-staging")) found.push_back((data / ".import-staging").string());
  // Only the planted temporary file: the program may be saving the settings right now.
  if (fs::exists(data / unsaved_settings)) found.push_back((data / unsaved_settings).string());
  return found;
}

TEST(CrashSafety, KilledAtRandomMomentsTheProgramRestartsWithEverythingItAnsweredAsDone) {
  const unsigned seed = seed_of_run("KORVEL_CRASH_SEED");
  std::cout << "crash seed " << seed << " (KORVEL_CRASH_SEED repeats the run)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kill_after_ms(0, 250);

  test::TempDir data;
  prepare_database(data.path());
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);

  std::set<std::string> promised;  // every profile the program said it created, over all rounds
  int presses = 0;
  constexpr int rounds = 50;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    if (round % 10 == 3) plant_leftovers(data.path());
    Answered answered;
    std::atomic<bool> killed = false;
    // Some rounds kill the program while it is still starting.
    if (round % 5 == 4) {
      Child korvel({KORVEL_BINARY}, test_support::program_environment(data.path()));
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random) / 5));
      korvel.stop(SIGKILL);
    } else {
      Child korvel({KORVEL_BINARY}, test_support::program_environment(data.path()));
      ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
      // The start-up clears what an earlier kill left half done before it serves anyone.
      EXPECT_EQ(leftovers(data.path()), std::vector<std::string>{}) << korvel.output();
      std::thread device(press_until_gone, port, std::ref(answered), std::cref(killed));
      std::thread window(edit_until_gone, data / "open-korvel.html", round, std::ref(answered), std::cref(killed));
      // The kill comes at a random moment once both bursts are under way, however slowly the
      // program starts (a sanitizer's build is many times slower).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until) {
        {
          std::lock_guard guard(answered.lock);
          if (answered.presses > 0 && !answered.profiles.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
      korvel.stop(SIGKILL);
      killed = true;
      device.join();
      window.join();
    }
    promised.insert(answered.profiles.begin(), answered.profiles.end());
    presses += answered.presses;

    const Stored stored = read_stored(data.path());
    ASSERT_EQ(stored.integrity, "ok");
    for (const std::string& name : promised) {
      EXPECT_TRUE(stored.profiles.contains(name)) << "lost profile " << name;
    }
    ASSERT_TRUE(stored.item_state);
    EXPECT_TRUE(*stored.item_state == 100 || *stored.item_state == 101) << *stored.item_state;
    if (answered.item_state && !answered.press_in_flight) {
      EXPECT_EQ(stored.item_state, answered.item_state);
    }

    std::ifstream settings(data / "store.json");
    const nlohmann::json store = nlohmann::json::parse(settings, nullptr, false);
    ASSERT_TRUE(store.is_object()) << "store.json does not read as an object";
    EXPECT_EQ(store.at("settings").at("server").at("port"), port);
    if (HasFatalFailure() || HasFailure()) break;
  }
  std::cout << "answered as done: " << promised.size() << " profiles created, " << presses << " presses" << std::endl;
  EXPECT_FALSE(promised.empty() || presses == 0) << "the kills came too early to test anything";
}

}  // namespace
}  // namespace korvel::e2e
