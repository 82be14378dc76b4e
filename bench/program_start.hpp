#pragma once
// Starting the built program for the benchmarks that time its start: a free port for its server,
// the program as a child with its output dropped or on a pipe the benchmark reads, its stop, the
// wait for a line of its log and the wait for the first answer of a server it runs.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/program_launch.hpp"

namespace korvel::bench::program {

inline std::uint16_t free_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::any(), 0});
  return acceptor.local_endpoint().port();
}

struct Started {
  pid_t pid = -1;
  int output = -1;  // the read end of the program's standard output, when it was asked for
};

// arguments[0] with this process's environment plus `environment`. Its standard output goes to a
// pipe when `read_output` asks for it and to /dev/null otherwise; its standard error always goes
// there: the log is not what is timed.
inline Started start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     bool read_output = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int ends[2] = {-1, -1};
  if (read_output) {
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the program's output");
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Started started;
  try {
    started.pid = test_support::spawn_program(arguments, environment, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    if (read_output) {
      ::close(ends[0]);
      ::close(ends[1]);
    }
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (read_output) {
    ::close(ends[1]);
    started.output = ends[0];
  }
  return started;
}

inline void stop(const Started& started) {
  ::kill(started.pid, SIGTERM);
  ::waitpid(started.pid, nullptr, 0);
  if (started.output >= 0) ::close(started.output);
}

// Reads the program's output until a line holds `marker`; gives everything read up to the end of
// that line. Throws when the output ends or `limit` passes first.
inline std::string read_until(int output, std::string_view marker,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::string text;
  std::size_t searched = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (const std::size_t at = text.find(marker, searched); at != std::string::npos) {
      if (const std::size_t end = text.find('\n', at); end != std::string::npos) return text.substr(0, end + 1);
    } else if (text.size() > marker.size()) {
      searched = text.size() - marker.size();
    }
    pollfd ready{output, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(output, buffer, sizeof(buffer));
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  throw std::runtime_error("the program never logged \"" + std::string(marker) + "\"; it logged:\n" + text);
}

// Retries until the server on 127.0.0.1:`port` answers one request for `path`, whatever the
// answer: a refusal is an answer too. Throws after a minute.
inline void wait_for_answer(std::uint16_t port, std::string_view path) {
  const std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char byte = 0;
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                          ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
                          ::read(fd, &byte, 1) == 1;
    ::close(fd);
    if (answered) return;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  throw std::runtime_error("the server on port " + std::to_string(port) + " never answered");
}

}  // namespace korvel::bench::program
