// The built program's restart asked for through the window's bridge, with what can come in its way:
// a SIGTERM at once after the restart was asked for (during its shutdown) or as the program before
// it has stopped (on the way to the exec) ends the program, the one process, with 0; and a program
// whose file was deleted since its start starts again from its running image, under its own name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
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
    EXPECT_EQ(korvel.stop(SIGTERM, seconds(90)), 0) << korvel.output();
    asked.get();
    const std::string output = korvel.output();
    EXPECT_EQ(count_of(output, "Exit requested by a signal"), 1u) << output;
    EXPECT_EQ(count_of(output, "setup started"), c.heard_before_the_exec ? 1u : 2u) << output;
  }
}

TEST_F(ProgramRestart, AProgramWhoseFileWasDeletedStartsAgainFromItsRunningImageUnderItsName) {
  test::TempDir place;
  const fs::path copy = place / "korvel";
  // A second name of the same file where the system allows it (a copy takes a while), else a copy.
  std::error_code linked;
  fs::create_hard_link(KORVEL_BINARY, copy, linked);
  if (linked) fs::copy_file(KORVEL_BINARY, copy);
  Child korvel({copy.string()}, test_support::program_environment(data.path()));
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
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
  asked.get();
}

}  // namespace
}  // namespace korvel::e2e::restart_exit
