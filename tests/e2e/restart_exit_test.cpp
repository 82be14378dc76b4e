// The built program's restart asked for through the window's bridge, with what can come in its way:
// a SIGTERM at once after the restart was asked for (during its shutdown) or as the program before
// it has stopped (on the way to the exec) ends the program, the one process, with 0 (or, right
// before the exec, by the signal); a program
// whose file was deleted since its start starts again from its running image, under its own name,
// with the resource folder beside its file; and devices that connect while it restarts wait for
// it instead of being refused, until a port changed in the settings is taken up by a restart.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e::restart_exit {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Asks the program that `data` belongs to for its restart, from another thread: the command answers
// only once the restart's shutdown has run, and the answer may be lost with the program.
std::future<void> ask_for_restart(const fs::path& data) {
  return std::async(std::launch::async, [launch_file = data / "open-korvel.html"] {
    try {
      FrontEnd front_end(launch_file);
      (void)front_end.invoke("restart_app", nlohmann::json::object());
    } catch (const std::exception&) {
    }
  });
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A usage collector that takes connections (the system's backlog does) and never answers: the
// exit's usage report waits its bound of 2 seconds for it.
class SilentCollector {
 public:
  SilentCollector() : acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/batch"; }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

// Connects to 127.0.0.1:`port` again and again until stopped, and counts the connects refused.
class Prober {
 public:
  explicit Prober(std::uint16_t port)
      : thread_([this, port] {
          while (!done_) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
                errno == ECONNREFUSED) {
              refused_.fetch_add(1);
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~Prober() { stop(); }
  int stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return refused_.load();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

// A device's registration and the event that answers it; nothing once the connection has ended.
std::optional<std::string> board_of(server::testkit::WsClient& device) {
  device.send_text(registration("Phone"));
  const nlohmann::json event = next_event(device);
  if (!event.is_object()) return std::nullopt;
  return event.value("event", "");
}

bool refused_at(std::uint16_t port) {
  try {
    server::testkit::WsClient device(port, "/ws/client");
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

class ProgramRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_database(data.path());
    test_support::write_program_settings(data.path(), free_port());
  }

  test::TempDir data;
};

TEST_F(ProgramRestart, ASigtermDuringTheRestartEndsTheProgramInsteadOfBeingLost) {
  struct Case {
    const char* name;
    // The line the signal waits for once the restart was asked for.
    const char* after_line;
    // Whether the program before the restart hears it (and never starts again), or the new one.
    bool heard_before_the_exec;
  };
  // The plugins' grants go first in the shutdown, whose usage report then waits 2 seconds for a
  // collector that never answers.
  for (const Case& c : {Case{"during the restart's shutdown", "All plugin grants revoked", true},
                        Case{"as the program before the restart has stopped", "Korvel stopped", false}}) {
    SCOPED_TRACE(c.name);
    SilentCollector collector;
    test_support::write_program_settings(data.path(), free_port(), /*analytics=*/c.heard_before_the_exec);
    std::vector<std::string> environment = test_support::program_environment(data.path());
    environment.push_back("KORVEL_USAGE_COLLECTOR_URL=" + collector.url());
    Child korvel({KORVEL_BINARY}, environment);
    ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
    std::future<void> asked = ask_for_restart(data.path());
    ASSERT_TRUE(korvel.wait_for_line(c.after_line)) << korvel.output();
    // Ended by the signal, whichever program heard it: a bound for a slow build only.
    const int code = korvel.stop(SIGTERM, seconds(90));
    asked.get();
    const std::string output = korvel.output();
    if (c.heard_before_the_exec) {
      EXPECT_EQ(code, 0) << output;
      EXPECT_EQ(count_of(output, "Exit requested by a signal"), 1u) << output;
      EXPECT_EQ(count_of(output, "setup started"), 1u) << output;
    } else if (code == 128 + SIGTERM) {
      // In the last moments before the exec, where the signal has its default action again.
      EXPECT_EQ(count_of(output, "Exit requested by a signal"), 0u) << output;
      EXPECT_EQ(count_of(output, "setup started"), 1u) << output;
    } else {
      // Heard on the rest of the way out, which then ends instead of starting again, or by the
      // program started again.
      EXPECT_EQ(code, 0) << output;
      EXPECT_EQ(count_of(output, "Exit requested by a signal"), 1u) << output;
      EXPECT_EQ(count_of(output, "setup started") + count_of(output, "outweighs the restart"), 2u) << output;
    }
  }
}

// The parent of `pid` while it runs (a zombie has ended); -1 when it has ended or is gone.
pid_t live_parent(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) return -1;
  const char state = stat[name_end + 2];
  if (state == 'Z' || state == 'X') return -1;
  return static_cast<pid_t>(std::atol(stat.c_str() + name_end + 4));
}

// A helper that the launcher left (`sh -c 'helper & exec korvel'`, as a session script starts it)
// is the program's child and shares its group, yet the program kills it neither at its first start
// nor after a restart, past the bound after which a restarted program kills the leftovers it was
// named: those are only what the program before asked to end.
TEST_F(ProgramRestart, AHelperTheLauncherLeftOutlivesTheFirstStartAndARestart) {
  Child korvel({"/bin/sh", "-c", "sleep 60 & echo \"launcher's helper $!\"; exec \"$0\"", KORVEL_BINARY},
               test_support::program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  const std::string output = korvel.output();
  const std::size_t named = output.find("launcher's helper ");
  ASSERT_NE(named, std::string::npos) << output;
  const pid_t helper = static_cast<pid_t>(std::atol(output.c_str() + named + 18));
  ASSERT_GT(helper, 1) << output;
  struct End {
    pid_t pid;
    ~End() { ::kill(pid, SIGKILL); }
  } end{helper};
  // The bound is 2 seconds.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(live_parent(helper), korvel.pid()) << "the launcher's helper was killed at the first start";
  std::future<void> asked = ask_for_restart(data.path());
  ASSERT_TRUE(korvel.wait_for_line("Korvel stopped")) << korvel.output();
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  asked.get();
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(live_parent(helper), korvel.pid()) << "the launcher's helper was killed after a restart";
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

TEST_F(ProgramRestart, NoConnectToTheDevicePortIsRefusedThroughARestartUntilAChangedPortIsTakenUp) {
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);
  Child korvel({KORVEL_BINARY}, test_support::program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  server::testkit::WsClient connected(port, "/ws/client");
  ASSERT_EQ(board_of(connected), "clientState");

  std::optional<Prober> prober(port);
  std::future<void> asked = ask_for_restart(data.path());
  ASSERT_TRUE(korvel.wait_for_line("Korvel stopped")) << korvel.output();
  // The program before has stopped serving: a device that comes now waits for the one it starts.
  server::testkit::WsClient newcomer(port, "/ws/client");
  EXPECT_EQ(board_of(newcomer), "clientState") << korvel.output();
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  asked.get();
  EXPECT_EQ(prober->stop(), 0) << "connects refused while the program restarted";
  // The device that was connected lost its connection and comes back.
  EXPECT_EQ(next_event(connected), nlohmann::json());
  server::testkit::WsClient back(port, "/ws/client");
  EXPECT_EQ(board_of(back), "clientState");

  // A port changed in the settings is the one the next start listens on; the old one is let go.
  const std::uint16_t changed = free_port();
  {
    FrontEnd front_end(data / "open-korvel.html");
    nlohmann::json settings = front_end.invoke("get_settings", nlohmann::json::object()).at("data");
    settings["server"]["port"] = changed;
    (void)front_end.invoke("set_settings", {{"settings", settings}});
  }
  asked = ask_for_restart(data.path());
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  asked.get();
  server::testkit::WsClient moved(changed, "/ws/client");
  EXPECT_EQ(board_of(moved), "clientState") << korvel.output();
  EXPECT_TRUE(refused_at(port));
  EXPECT_EQ(korvel.output().find("Server failed to start"), std::string::npos) << korvel.output();
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

TEST_F(ProgramRestart, AProgramWhoseFileWasDeletedStartsAgainFromItsRunningImageUnderItsName) {
  test::TempDir place;
  const fs::path copy = place / "korvel";
  // A second name of the same file where the system allows it (a copy takes a while), else a copy.
  std::error_code linked;
  fs::create_hard_link(KORVEL_BINARY, copy, linked);
  if (linked) fs::copy_file(KORVEL_BINARY, copy);
  // The resource folder beside the file, as a package installs it, and no variable that names it.
  fs::create_directories(place / "resources" / "client");
  std::ofstream(place / "resources" / "client" / "index.html") << "the device app beside the program";
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);
  std::vector<std::string> environment = test_support::program_environment(data.path());
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("KORVEL_RESOURCE_DIR="); });
  ::unsetenv("KORVEL_RESOURCE_DIR");
  Child korvel({copy.string()}, environment);
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  ASSERT_TRUE(fs::remove(copy));

  std::future<void> asked = ask_for_restart(data.path());
  ASSERT_TRUE(korvel.wait_for_line("Korvel stopped")) << korvel.output();
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  ASSERT_EQ(::waitpid(korvel.pid(), nullptr, WNOHANG), 0) << korvel.output();
  EXPECT_EQ(process_name(korvel.pid()), "korvel");
  // The arguments are the ones it was started with, the program's path first.
  const std::string command_line = read_text("/proc/" + std::to_string(korvel.pid()) + "/cmdline");
  EXPECT_EQ(command_line, copy.string() + '\0') << command_line;
  // It serves from the folder its file was in.
  EXPECT_EQ(server::testkit::get(port, "/client/").body, "the device app beside the program") << korvel.output();
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
  asked.get();
}

}  // namespace
}  // namespace korvel::e2e::restart_exit
