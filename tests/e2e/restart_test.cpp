// The program ended and restarted at random moments while eight approved devices keep pressing,
// and two newcomers, approved in the window each time the program is up, press beside them: round
// after round the front-end asks for restart_app, or a SIGTERM ends the program and it is started
// again. The teardown of a connection (the server's close, the writer, the reads, the
// transport's end at shutdown) never brings the program down: a restart comes back, a SIGTERM ends
// it with 0, no assertion or sanitizer report shows in its output, and the restarted program
// answers the same devices.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "persistence/pool.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using server::testkit::WsClient;

constexpr int device_count = 8;
constexpr int newcomer_count = 2;

std::string device_uuid(int device) { return "device-" + std::to_string(device); }

// The deck of the other end-to-end tests, and eight more devices the user has approved before.
void prepare_devices(const fs::path& data) {
  prepare_database(data);
  auto handles = persistence::create_pool(data);
  ASSERT_TRUE(handles) << handles.error().to_string();
  std::string sql;
  for (int device = 0; device < device_count; ++device) {
    sql += "INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (" + std::to_string(device + 2) + ", '" +
           device_uuid(device) + "', 'Device " + std::to_string(device) + "', 1, 1);\n";
  }
  ASSERT_TRUE(handles->writer.lock()->execute_script(sql.c_str()));
}

// What each device has seen, shared with the test's thread.
struct Devices {
  // The number of the program's run that is up; a press sent while it is the current one is
  // answered by that run, since the one before has ended by then.
  std::atomic<int> run{0};
  std::array<std::atomic<int>, device_count> answered_run{};
  std::array<std::atomic<int>, device_count> presses{};
  std::array<std::atomic<int>, newcomer_count> newcomer_answered_run{};
  std::atomic<int> approvals{0};
  std::atomic<bool> done{false};

  Devices() {
    for (auto& answered : answered_run) answered = -1;
    for (auto& answered : newcomer_answered_run) answered = -1;
  }

  bool all_answered_by(int wanted) const {
    for (const auto& answered : answered_run) {
      if (answered.load() < wanted) return false;
    }
    for (const auto& answered : newcomer_answered_run) {
      if (answered.load() < wanted) return false;
    }
    return true;
  }
};

// Presses item 10 until the connection ends, each time until some item state comes, and notes the
// run that answered in `answered`.
void press_until_gone(WsClient& device, Devices& devices, std::atomic<int>& answered, std::atomic<int>* presses) {
  while (!devices.done) {
    const int run = devices.run.load();
    if (!press_until_answered(device, 10).is_object()) return;
    if (answered.load() < run) answered = run;
    if (presses != nullptr) ++*presses;
  }
}

// One approved device: it connects, registers and presses item 10 again and again, each time
// until some item state comes; when the program goes away it connects again, until the test ends.
void keep_pressing(std::uint16_t port, int device, Devices& devices) {
  while (!devices.done) {
    try {
      WsClient phone(port, "/ws/client");
      phone.send_text(registration("Device", device_uuid(device)));
      if (next_event(phone).value("event", "") == "clientState") {
        press_until_gone(phone, devices, devices.answered_run[device], &devices.presses[device]);
      }
    } catch (const std::exception&) {
      // The program is not there (yet): try again shortly.
    }
    if (!devices.done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A device the program has never seen, each time it is up: it asks to connect, the user approves it
// in the window (through the bridge: the request's event, then respond_to_client_connection), and it
// presses on the connection it waited on, whose read began while it waited.
void come_new_and_press(const fs::path& launch_file, std::uint16_t port, int newcomer, Devices& devices) {
  for (int attempt = 0; !devices.done; ++attempt) {
    try {
      FrontEnd window(launch_file);
      std::optional<WsClient> events(std::in_place, window.port(), "/events", "", window.page_headers());
      WsClient tablet(port, "/ws/client");
      const std::string name = "Newcomer " + std::to_string(newcomer) + "-" + std::to_string(attempt);
      tablet.send_text(registration(name, {}, "tablet"));
      std::string request;
      while (request.empty()) {
        std::optional<std::string> text = events->read_text();
        if (!text) throw std::runtime_error("the window's events ended");
        const nlohmann::json message = nlohmann::json::parse(*text);
        if (message.value("event", "") == "client-connection-request" &&
            message.at("payload").value("name", "") == name) {
          request = message.at("payload").at("uuid").get<std::string>();
        }
      }
      events.reset();
      (void)window.invoke("respond_to_client_connection", {{"uuid", request}, {"approved", true}});
      ++devices.approvals;
      nlohmann::json event;
      do {
        event = next_event(tablet);
      } while (event.is_object() && event.value("event", "") != "clientState");
      if (event.is_object()) press_until_gone(tablet, devices, devices.newcomer_answered_run[newcomer], nullptr);
    } catch (const std::exception&) {
      // The program (or its window's bridge) is not there (yet): try again shortly.
    }
    if (!devices.done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void write_settings(const fs::path& data, std::uint16_t port) {
  std::ofstream(data / "store.json") << nlohmann::ordered_json{
      {"version", 1},
      {"settings",
       {{"server", {{"port", port}, {"connectionPolicy", "askFirst"}}},
        {"tray", {{"enabled", false}}},
        {"analytics", {{"enabled", false}}}}}}
                                            .dump();
}

int rounds_of_run() {
  if (const char* given = std::getenv("KORVEL_RESTART_ROUNDS")) return std::stoi(given);
  return 50;
}

// What in the program's output tells of a crash or a race, whatever its exit code.
std::optional<std::string> fault_in(const std::string& output) {
  for (const char* sign : {"Assertion", "WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:",
                           "terminate called"}) {
    if (output.find(sign) != std::string::npos) return std::string(sign);
  }
  return std::nullopt;
}

// Whether the process is still there (not ended, not a zombie).
bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Lets the time go by, reading the program's output meanwhile.
void pass_time(Child& korvel, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until && korvel.read_some(std::chrono::milliseconds(5))) {
  }
}

// Waits until the run answered every device, reading the program's output meanwhile (so that it
// never waits for the pipe, and a failure shows all of it); false once 30 seconds have passed or
// the program has ended.
bool answered_by(Child& korvel, const Devices& devices, int run) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!devices.all_answered_by(run)) {
    if (std::chrono::steady_clock::now() >= until || !korvel.read_some(std::chrono::milliseconds(5))) break;
  }
  if (!devices.all_answered_by(run)) korvel.read_until_end(std::chrono::milliseconds(500));
  return devices.all_answered_by(run);
}

TEST(RestartWithDevices, RestartAndSigtermAtRandomMomentsNeverCrashAndTheSameDevicesAreAnsweredAgain) {
  const unsigned seed = seed_of_run("KORVEL_RESTART_SEED");
  std::cout << "restart seed " << seed << " (KORVEL_RESTART_SEED repeats the run)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> act_after_ms(0, 120);
  std::bernoulli_distribution by_restart(0.5);
  // One round in four acts as soon as the program is up, while the devices are still connecting.
  std::bernoulli_distribution at_once(0.25);

  test::TempDir data;
  prepare_devices(data.path());
  const std::uint16_t port = free_port();
  // Devices the program does not know wait for the user's approval.
  write_settings(data.path(), port);
  const std::vector<std::string> environment = test_support::program_environment(data.path());

  Devices devices;
  auto korvel = std::make_unique<Child>(std::vector<std::string>{KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
  std::vector<std::thread> phones;
  for (int device = 0; device < device_count; ++device) {
    phones.emplace_back(keep_pressing, port, device, std::ref(devices));
  }
  for (int newcomer = 0; newcomer < newcomer_count; ++newcomer) {
    phones.emplace_back(come_new_and_press, data / "open-korvel.html", port, newcomer, std::ref(devices));
  }
  struct Join {
    Devices& devices;
    std::vector<std::thread>& phones;
    ~Join() {
      devices.done = true;
      for (auto& phone : phones) phone.join();
    }
  } join{devices, phones};

  const int rounds = rounds_of_run();
  int restarts = 0;
  int terminations = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const int run = devices.run.load();
    if (!at_once(random)) {
      // The program that is up answers every device (a slow sanitizer's build gets its time).
      ASSERT_TRUE(answered_by(*korvel, devices, run)) << "not every device was answered\n" << korvel->output();
    }
    pass_time(*korvel, std::chrono::milliseconds(act_after_ms(random)));

    if (by_restart(random)) {
      ++restarts;
      try {
        FrontEnd front_end(data / "open-korvel.html");
        (void)front_end.invoke("restart_app", nlohmann::json::object());
      } catch (const std::exception&) {
        // The answer may be lost with the program that restarts.
      }
      // The same process starts again in place.
      ASSERT_TRUE(korvel->wait_for_line("Korvel stopped")) << korvel->output();
      ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
      ASSERT_TRUE(running(korvel->pid())) << korvel->output();
      EXPECT_EQ(process_name(korvel->pid()), "korvel") << "after " << restarts << " restarts";
    } else {
      ++terminations;
      const auto asked = std::chrono::steady_clock::now();
      ASSERT_EQ(korvel->stop(SIGTERM), 0) << korvel->output();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << korvel->output();
      ASSERT_FALSE(fault_in(korvel->output())) << *fault_in(korvel->output()) << "\n" << korvel->output();
      korvel = std::make_unique<Child>(std::vector<std::string>{KORVEL_BINARY}, environment);
      ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
    }
    ASSERT_FALSE(fault_in(korvel->output())) << *fault_in(korvel->output()) << "\n" << korvel->output();
    devices.run = run + 1;
  }

  // The last program answers every device too, and ends cleanly.
  EXPECT_TRUE(answered_by(*korvel, devices, devices.run.load())) << korvel->output();
  EXPECT_EQ(korvel->stop(SIGTERM), 0) << korvel->output();
  EXPECT_FALSE(fault_in(korvel->output())) << korvel->output();
  int presses = 0;
  for (const auto& count : devices.presses) presses += count.load();
  std::cout << restarts << " restarts, " << terminations << " terminations, " << presses
            << " presses of the approved devices answered, " << devices.approvals.load() << " newcomers approved"
            << std::endl;
}

}  // namespace
}  // namespace korvel::e2e
