#pragma once
// The built program as a child process for the end-to-end tests: its output (both streams) read
// line by line, a stop by signal with a time limit, a free port for its server, the live deck in
// its database, what a device sends and the next event it receives, the seed of a randomised run, a
// file's text and a wait for a condition.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "persistence/pool.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "server/support/http_client.hpp"
#include "test_support/live_deck_sql.hpp"
#include "test_support/program_launch.hpp"

namespace korvel::e2e {

// A free port below the system's range for ports it picks itself. One from that range would be free
// only until the program binds a port of the system's choosing (its front-end bridge does at each
// start): a restart once found its device server's port taken by its own bridge.
inline std::uint16_t free_port() {
  unsigned first_picked = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first_picked;
  const unsigned low = std::max(1024u, first_picked / 2);
  const unsigned high = std::max(low + 1, first_picked);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<unsigned> port_in(low, high - 1);
  boost::asio::io_context context;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(port_in(random));
    boost::asio::ip::tcp::acceptor acceptor(context);
    boost::system::error_code error;
    acceptor.open(boost::asio::ip::tcp::v4(), error);
    if (!error) acceptor.bind({boost::asio::ip::address_v4::any(), port}, error);
    if (!error) return port;
  }
  throw std::runtime_error("no free port below the system's own range");
}

// The program with its output (both streams) on one pipe.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    try {
      pid_ = test_support::spawn_program(arguments, environment, &actions);
    } catch (...) {
      posix_spawn_file_actions_destroy(&actions);
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
      throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output_ = pipe_ends[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }

  // Reads output until a line contains `text`; false when the output ends or the limit passes.
  bool wait_for_line(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        lines_.push_back(line);
        if (line.find(text) != std::string::npos) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{output_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof(buffer));
      if (got <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // The exit code, or -1 when it did not end in time. The output is read all the while: a child
  // that writes more than the pipe holds on its way out would otherwise block and never end.
  int stop(int signal, std::chrono::seconds limit = std::chrono::seconds(30)) {
    ::kill(pid_, signal);
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool open = true;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Drain what is left, for the test's messages.
        if (open) read_until_end(std::chrono::seconds(1));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (open) {
        open = read_some(std::chrono::milliseconds(20));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return -1;
  }

  // Appends what arrives within `limit`; false once the output has ended.
  bool read_some(std::chrono::milliseconds limit) {
    pollfd wait{output_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
    if (ready <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof(buffer));
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  void read_until_end(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && read_some(std::chrono::milliseconds(20))) {
    }
  }

  pid_t pid() const { return pid_; }

  std::string output() const {
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all + pending_;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

// The process's name as the system lists it (what a search by name finds).
inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// What could be read of the file. A file of /proc whose process ends while it is read fails the
// read; the stream's own insertion turns that into a short text, where reading through iterators
// throws out of the test.
inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether `check` came true within `limit`, looking every 20 ms.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline nlohmann::json next_event(server::testkit::WsClient& device) {
  std::optional<std::string> text = device.read_text();
  if (!text) return nlohmann::json();
  return nlohmann::json::parse(*text).at("event");
}

// A device's registration: under the uuid of a device the user approved before, or without one as
// a newcomer.
inline std::string registration(std::string_view name, std::string_view uuid = {}, std::string_view type = "mobile") {
  nlohmann::json payload{{"name", name}, {"device", {{"type", type}}}};
  if (!uuid.empty()) payload["clientUuid"] = uuid;
  return nlohmann::json{{"type", "event"}, {"event", {{"event", "clientRegister"}, {"payload", payload}}}}.dump();
}

inline std::string press(int item) {
  return nlohmann::json{{"type", "event"}, {"event", {{"event", "press"}, {"payload", item}}}}.dump();
}

// Presses `item` and reads the device's events until the item states come: that event, or null
// once the connection has ended.
inline nlohmann::json press_until_answered(server::testkit::WsClient& device, int item) {
  device.send_text(press(item));
  nlohmann::json event;
  do {
    event = next_event(device);
  } while (event.is_object() && event.value("event", "") != "itemsState");
  return event;
}

// The seed of a run at random moments: the one `variable` names, which repeats a run, or a fresh one.
inline unsigned seed_of_run(const char* variable) {
  if (const char* given = std::getenv(variable)) return static_cast<unsigned>(std::stoul(given));
  return std::random_device{}();
}

#ifdef KORVEL_PLUGIN_FIXTURES
// Installs the fixture plugin `script` (from tests/fixtures/plugin) in the data folder as `id`, with
// no actions.
inline void install_fixture_plugin(const std::filesystem::path& data, const std::string& id,
                                   const std::string& script) {
  const std::filesystem::path folder = data / "plugins" / id;
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(KORVEL_PLUGIN_FIXTURES) / script, folder / script);
  std::ofstream(folder / "manifest.json")
      << nlohmann::json{{"name", id}, {"title", id},     {"version", "1.0.0"},           {"description", ""},
                        {"apiVersion", 1}, {"main", script}, {"actions", nlohmann::json::array()}}
             .dump();
}
#endif

inline void prepare_database(const std::filesystem::path& folder) {
  auto handles = persistence::create_pool(folder);
  ASSERT_TRUE(handles) << handles.error().to_string();
  ASSERT_TRUE(handles->writer.lock()->execute_script(test_support::deck_sql));
  persistence::transactions::WriterItemStates states(handles->writer);
  for (auto [item, state] : {std::pair{10, 100}, std::pair{11, 110}, std::pair{20, 200}}) {
    ASSERT_TRUE(states.set_state_blocking(item, state));
  }
}

}  // namespace korvel::e2e
