/*
 * Starts a child process with its three standard streams on pipes and turns its output and its end
 * into events for one sink. spawn_child starts the program and launches two read_stream coroutines
 * on one strand, which share a Pump. Each cuts its stream into lines with a LineSplitter of its
 * own; the one that finishes last goes on to reap, so Terminated follows the last line of both
 * streams. The ChildHandle given to the caller is separate from the Pump: dropping it stops
 * neither the reading nor the reaping.
 */
#include "shell/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/text/unicode.hpp"

extern char** environ;

namespace korvel::shell::process {

namespace asio = boost::asio;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// Where a line of more than `limit` bytes is cut: at `limit`, or before the UTF-8 sequence that
// position falls into, so that a character is never split.
std::size_t cut_point(std::string_view text, std::size_t limit) {
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // Needs text.size() > limit, since text[limit] is read; feed calls it only then. With limit 10
  // and a three-byte character at 8 to 10, i steps back from 10 to 8, and 8 + 3 > 10 puts the cut
  // at 8.
  std::size_t i = limit;
  while (i > 0 && limit - i < 3 && continuation(i)) --i;
  // Stepping back to 0 gives limit rather than 0: an empty cut would leave feed at the same place
  // for ever.
  if (i == limit || i == 0) return limit;
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if ((lead & 0xE0) == 0xC0) length = 2;
  else if ((lead & 0xF0) == 0xE0) length = 3;
  else if ((lead & 0xF8) == 0xF0) length = 4;
  return i + length > limit ? i : limit;
}

std::string without_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return support::text::to_valid_utf8(line);
}

// What the readers and the reap of one child share; touched only on the child's strand.
struct Pump {
  Pump(asio::strand<asio::any_io_executor> s, ChildEventSink k, pid_t p)
      : strand(std::move(s)), sink(std::move(k)), pid(p) {}
  asio::strand<asio::any_io_executor> strand;
  ChildEventSink sink;
  pid_t pid;
  // Must equal the number of read_stream coroutines that spawn_child starts: the one that brings
  // it to 0 does the reaping.
  int open_streams = 2;
};

void deliver_exit(const std::shared_ptr<Pump>& pump, int status) {
  ChildEvent event{ChildEvent::Kind::Terminated, {}, {}, {}};
  if (WIFEXITED(status)) event.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) event.signal = WTERMSIG(status);
  pump->sink(std::move(event));
  // Nothing comes after the end: let go of the sink (and whatever it holds) now.
  pump->sink = nullptr;
}

// Waits for the exit on a thread of its own where the system offers no process descriptor.
void reap_on_thread(std::shared_ptr<Pump> pump) {
  std::thread([pump = std::move(pump)] {
    int status = 0;
    while (::waitpid(pump->pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The wait blocks off the strand, but the sink may be touched only on it, so the status is
    // posted back.
    asio::post(pump->strand, [pump, status] { deliver_exit(pump, status); });
  }).detach();
}

asio::awaitable<void> reap(std::shared_ptr<Pump> pump) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pump->pid, 0));
  if (pidfd < 0) {
    reap_on_thread(pump);
    co_return;
  }
  asio::posix::stream_descriptor descriptor(pump->strand, pidfd);
  for (;;) {
    int status = 0;
    // Asked before waiting, so a child that has ended already is collected at once. 0 means it
    // still runs; the loop then waits for the process descriptor to become readable, which happens
    // when the child terminates, and asks again.
    const pid_t done = ::waitpid(pump->pid, &status, WNOHANG);
    if (done == pump->pid) {
      deliver_exit(pump, status);
      co_return;
    }
    if (done < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): report an end without a status.
      ChildEvent event{ChildEvent::Kind::Terminated, {}, {}, {}};
      pump->sink(std::move(event));
      pump->sink = nullptr;
      co_return;
    }
    auto [error] = co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
  }
}

asio::awaitable<void> read_stream(std::shared_ptr<Pump> pump, int fd, ChildEvent::Kind kind) {
  asio::posix::stream_descriptor stream(pump->strand, fd);
  LineSplitter splitter;
  std::array<char, 8192> buffer{};
  const auto send = [&](std::string line) {
    if (pump->sink) pump->sink(ChildEvent{kind, std::move(line), {}, {}});
  };
  for (;;) {
    auto [error, count] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (count > 0) {
      for (std::string& line : splitter.feed(std::string_view(buffer.data(), count))) send(std::move(line));
    }
    // End of file arrives as an error too. It comes once every copy of the pipe's write end is
    // closed, so a grandchild that inherited the stream delays it, and Terminated with it.
    if (error) break;
  }
  if (std::optional<std::string> last = splitter.finish()) send(std::move(*last));
  if (--pump->open_streams == 0) co_await reap(pump);
}

struct Pipe {
  int read = -1;
  int write = -1;
  void close() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

}  // namespace

// Returns the lines these bytes complete and keeps the rest in pending_. scanned_ marks how far
// pending_ is known to hold no newline, so a long line that arrives in small chunks is not
// searched from its start each time.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = pending_.find('\n', std::max(start, scanned_));
    // With max_bytes_ at 4, "abcdefg\n" has its newline at 7 and goes to the cut below: "abcd" is
    // sent, start becomes 4, and 7 - 4 = 3 lets "efg" pass as the next line.
    if (newline != std::string::npos && newline - start <= max_bytes_) {
      lines.push_back(without_carriage_return(std::string_view(pending_).substr(start, newline - start)));
      start = newline + 1;
      scanned_ = start;
      continue;
    }
    // Exactly max_bytes_ without a newline stay pending, because the next byte may be the newline.
    if (pending_.size() - start > max_bytes_) {
      const std::string_view rest = std::string_view(pending_).substr(start);
      const std::size_t cut = cut_point(rest, max_bytes_);
      lines.push_back(support::text::to_valid_utf8(rest.substr(0, cut)));
      start += cut;
      scanned_ = start;
      continue;
    }
    scanned_ = pending_.size();
    break;
  }
  pending_.erase(0, start);
  scanned_ -= start;
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  // Nothing is pending after a final newline, so output that ends with one yields no extra empty
  // line.
  if (pending_.empty()) return std::nullopt;
  std::string last = without_carriage_return(pending_);
  pending_.clear();
  scanned_ = 0;
  return last;
}

ChildHandle::~ChildHandle() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

std::expected<void, std::string> ChildHandle::kill() const {
  // The negative id signals the whole process group, which spawn_child made the child lead, so its
  // own children in that group go too. ESRCH means nobody is left there and counts as success.
  if (::kill(-pid_, SIGKILL) == 0 || errno == ESRCH) return {};
  return std::unexpected(system_text(errno));
}

std::expected<std::shared_ptr<ChildHandle>, std::string> spawn_child(const asio::any_io_executor& executor,
                                                                     const ChildCommand& command, ChildEventSink sink) {
  std::array<Pipe, 3> pipes{};
  for (Pipe& p : pipes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      // Saved first, since the close calls may overwrite errno.
      const int error = errno;
      for (Pipe& q : pipes) q.close();
      return std::unexpected(system_text(error));
    }
    p.read = fds[0];
    p.write = fds[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[0].read, 0);
  posix_spawn_file_actions_adddup2(&actions, pipes[1].write, 1);
  posix_spawn_file_actions_adddup2(&actions, pipes[2].write, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask outlive an exec, so these signals go back to their
  // defaults and the mask is emptied.
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program.string());
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_text;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    if (!replaced) env_text.emplace_back(text);
  }
  for (const auto& [key, value] : command.env) env_text.push_back(key + "=" + value);
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete: a later push_back could move the strings
  // and leave them dangling. The same goes for env_text.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv_text.front().c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipes[0].read);
  ::close(pipes[1].write);
  ::close(pipes[2].write);
  // posix_spawn returns its error instead of setting errno. The child's ends are closed above in
  // either case: a write end left open here would keep read_stream from ever seeing end of file.
  if (spawned != 0) {
    ::close(pipes[0].write);
    ::close(pipes[1].read);
    ::close(pipes[2].read);
    return std::unexpected(system_text(spawned));
  }

  auto pump = std::make_shared<Pump>(asio::make_strand(executor), std::move(sink), pid);
  asio::co_spawn(pump->strand, read_stream(pump, pipes[1].read, ChildEvent::Kind::Stdout), asio::detached);
  asio::co_spawn(pump->strand, read_stream(pump, pipes[2].read, ChildEvent::Kind::Stderr), asio::detached);
  return std::make_shared<ChildHandle>(pid, pipes[0].write);
}

std::expected<std::filesystem::path, std::string> node_beside_executable() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the running executable cannot be found: " + error.message());
  return self.parent_path() / "node";
}

}  // namespace korvel::shell::process
