#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/blocking.hpp"
#include "support/files.hpp"
#include "support/random.hpp"
#include "support/text/unicode.hpp"

extern char** environ;

namespace korvel::platform::process {

namespace asio = boost::asio;

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

constexpr std::size_t proc_file_limit = std::size_t{4} << 20;

// Where a line of more than `limit` bytes is cut: at `limit`, or before the UTF-8 sequence that
// position falls into, so that a character is never split.
std::size_t cut_point(std::string_view text, std::size_t limit) {
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t i = limit;
  while (i > 0 && limit - i < 3 && continuation(i)) --i;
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

// Processes are read from /proc: a process's children (per thread), its environment.
std::string proc_text(const std::string& path) {
  return support::files::read_whole_file(path, proc_file_limit).value_or(std::string());
}

std::vector<pid_t> pids_in(std::string_view text) {
  std::vector<pid_t> pids;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    pid_t pid = 0;
    const auto [rest, error] = std::from_chars(text.data() + at, text.data() + end, pid);
    if (error == std::errc() && rest == text.data() + end && pid > 0) pids.push_back(pid);
    at = end + 1;
  }
  return pids;
}

// Every process below `pid`, nearest first.
std::vector<pid_t> descendants_of(pid_t pid) {
  std::vector<pid_t> found = children_of(pid);
  for (std::size_t i = 0; i < found.size() && found.size() < 4096; ++i) {
    for (pid_t child : children_of(found[i])) {
      if (std::find(found.begin(), found.end(), child) == found.end()) found.push_back(child);
    }
  }
  return found;
}

// What this program knows of the processes it started: the live children (whose ends their own
// reap reports), the lineage mark each was started with, and the processes of their lineage that
// were killed and wait to be reaped once they have come to this program.
struct Lineages {
  std::mutex mutex;
  std::unordered_map<pid_t, std::string> live;
  std::set<std::string> marks;
  std::set<pid_t> to_reap;
};

Lineages& lineages() {
  static Lineages* instance = new Lineages();
  return *instance;
}

std::string new_mark() {
  std::array<unsigned char, 8> bytes{};
  support::random_bytes(bytes);
  return support::lower_hex(bytes);
}

// Whether the process's environment carries one of `marks`. A zombie has no environment left.
bool carries_mark(pid_t pid, const std::set<std::string>& marks) {
  const std::string environment = proc_text("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = std::string(lineage_variable) + "=";
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    if (entry.starts_with(prefix) && marks.contains(std::string(entry.substr(prefix.size())))) return true;
    at = end + 1;
  }
  return false;
}

// SIGKILL to each of `pids`; those that are not live children of ours are reaped once they have
// come to us.
void kill_all(const std::vector<pid_t>& pids) {
  std::lock_guard lock(lineages().mutex);
  for (pid_t member : pids) {
    if (::kill(member, SIGKILL) == 0 && !lineages().live.contains(member)) lineages().to_reap.insert(member);
  }
}

// SIGKILL to `pid` and everything below it.
void kill_tree(pid_t pid) {
  std::vector<pid_t> tree = descendants_of(pid);
  tree.insert(tree.begin(), pid);
  kill_all(tree);
}

// Ends the children of this program that it did not start itself and whose environment carries
// one of `marks`: processes of those lineages whose parents have gone, so that they came to us.
void end_adopted_carrying(const std::set<std::string>& marks) {
  std::vector<pid_t> adopted;
  {
    std::lock_guard lock(lineages().mutex);
    for (pid_t child : children_of(::getpid())) {
      if (!lineages().live.contains(child)) adopted.push_back(child);
    }
  }
  for (pid_t child : adopted) {
    if (carries_mark(child, marks)) kill_tree(child);
  }
}

// Reaps what was killed and has come to us; true when nothing is left to wait for.
bool reap_killed() {
  std::lock_guard lock(lineages().mutex);
  for (auto it = lineages().to_reap.begin(); it != lineages().to_reap.end();) {
    // A number taken again by a child we started since: that child's own reap reports it.
    if (lineages().live.contains(*it)) {
      it = lineages().to_reap.erase(it);
      continue;
    }
    int status = 0;
    const pid_t done = ::waitpid(*it, &status, WNOHANG);
    // Gone, or reaped by another parent: nothing of ours waits any more.
    const bool finished = done == *it || (done < 0 && errno == ECHILD && ::kill(*it, 0) != 0);
    it = finished ? lineages().to_reap.erase(it) : std::next(it);
  }
  return lineages().to_reap.empty();
}

// Keeps reaping until every killed process has been reaped or the bound has passed; a killed
// process comes to us only once its own parent has gone.
asio::awaitable<void> reap_killed_soon(asio::any_io_executor executor) {
  asio::steady_timer timer(executor);
  for (int round = 0; round < 250 && !reap_killed(); ++round) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Ends what the child with `mark` left behind (a scan of /proc, on the blocking executor), then
// reaps it as it comes to us.
asio::awaitable<void> end_left_behind(asio::any_io_executor blocking, std::string mark, asio::any_io_executor here) {
  auto sweep = [mark = std::move(mark)] { end_adopted_carrying({mark}); };
  (void)co_await support::async::run_blocking(std::move(blocking), std::move(sweep));
  co_await reap_killed_soon(std::move(here));
}

// What the readers and the reap of one child share; touched only on the child's strand.
struct Pump {
  Pump(asio::strand<asio::any_io_executor> s, ChildEventSink k, pid_t p, std::string m, ChildOptions o)
      : strand(std::move(s)),
        sink(std::move(k)),
        pid(p),
        mark(std::move(m)),
        budget(std::move(o.budget)),
        blocking(std::move(o.blocking)),
        drain(strand) {}
  asio::strand<asio::any_io_executor> strand;
  ChildEventSink sink;
  pid_t pid;
  std::string mark;
  std::shared_ptr<OutputBudget> budget;
  asio::any_io_executor blocking;
  int open_streams = 2;
  std::vector<asio::posix::stream_descriptor*> streams;
  // The drain bound has passed: the readers stop, whatever is still to come.
  bool abandoned = false;
  // Set once the process has been reaped: its exit, as the terminated event will carry it.
  std::optional<ChildEvent> end;
  asio::steady_timer drain;
};

// The terminated event, once the process has been reaped and its output read to its end (or the
// drain bound has passed).
void finish_if_done(const std::shared_ptr<Pump>& pump) {
  if (!pump->end || pump->open_streams > 0 || !pump->sink) return;
  pump->drain.cancel();
  pump->sink(std::move(*pump->end));
  // Nothing comes after the end: let go of the sink (and whatever it holds) now.
  pump->sink = nullptr;
}

void ended(const std::shared_ptr<Pump>& pump, std::optional<int> status) {
  ChildEvent event{ChildEvent::Kind::Terminated, {}, {}, {}};
  if (status && WIFEXITED(*status)) event.code = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) event.signal = WTERMSIG(*status);
  pump->end = std::move(event);
  {
    std::lock_guard lock(lineages().mutex);
    lineages().live.erase(pump->pid);
  }
  // A reader waiting for room reads on: from now on the drain bound ends the output.
  if (pump->budget) pump->budget->wake_readers();
  // What the process left behind, holding its output pipes or not, goes with it.
  asio::co_spawn(pump->strand, end_left_behind(pump->blocking, pump->mark, pump->strand), asio::detached);
  if (pump->open_streams > 0) {
    // Output still on its way is read for a bounded time; then the pipes are given up.
    pump->drain.expires_after(drain_after_exit);
    pump->drain.async_wait([pump](const boost::system::error_code& error) {
      if (error) return;
      pump->abandoned = true;
      for (asio::posix::stream_descriptor* stream : pump->streams) {
        boost::system::error_code ignored;
        stream->cancel(ignored);
      }
    });
  }
  finish_if_done(pump);
}

// Waits for the exit on a thread of its own where the system offers no process descriptor.
void reap_on_thread(std::shared_ptr<Pump> pump) {
  std::thread([pump = std::move(pump)] {
    int status = 0;
    while (::waitpid(pump->pid, &status, 0) < 0 && errno == EINTR) {
    }
    asio::post(pump->strand, [pump, status] { ended(pump, status); });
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
    const pid_t done = ::waitpid(pump->pid, &status, WNOHANG);
    if (done == pump->pid) {
      ended(pump, status);
      co_return;
    }
    if (done < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): an end without a status.
      ended(pump, std::nullopt);
      co_return;
    }
    auto [error] = co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
  }
}

// Holds a reader back while the output handed on and not taken passes the budget's bound, until
// there is room again or the process has been reaped (its last output is bounded by the drain).
asio::awaitable<void> wait_for_room(const std::shared_ptr<Pump>& pump) {
  if (!pump->budget) co_return;
  for (;;) {
    if (pump->end || pump->budget->has_room()) co_return;
    support::async::Notify::Notified notified = pump->budget->prepare_wait();
    if (pump->end || pump->budget->has_room()) co_return;
    co_await notified.wait();
  }
}

asio::awaitable<void> read_stream(std::shared_ptr<Pump> pump, int fd, ChildEvent::Kind kind) {
  asio::posix::stream_descriptor stream(pump->strand, fd);
  pump->streams.push_back(&stream);
  LineSplitter splitter;
  std::array<char, 8192> buffer{};
  const auto send = [&](std::string line) {
    if (!pump->sink) return;
    ChildEvent event{kind, std::move(line), {}, {}};
    if (pump->budget) pump->budget->charge(event);
    pump->sink(std::move(event));
  };
  for (;;) {
    auto [error, count] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (count > 0) {
      for (std::string& line : splitter.feed(std::string_view(buffer.data(), count))) send(std::move(line));
    }
    if (error || pump->abandoned) break;
    co_await wait_for_room(pump);
    if (pump->abandoned) break;
  }
  if (std::optional<std::string> last = splitter.finish()) send(std::move(*last));
  std::erase(pump->streams, &stream);
  --pump->open_streams;
  finish_if_done(pump);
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

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = pending_.find('\n', std::max(start, scanned_));
    if (newline != std::string::npos && newline - start <= max_bytes_) {
      lines.push_back(without_carriage_return(std::string_view(pending_).substr(start, newline - start)));
      start = newline + 1;
      scanned_ = start;
      continue;
    }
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
  if (pending_.empty()) return std::nullopt;
  std::string last = without_carriage_return(pending_);
  pending_.clear();
  scanned_ = 0;
  return last;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (std::filesystem::directory_iterator it(task, error), end; !error && it != end; it.increment(error)) {
    for (pid_t child : pids_in(proc_text(it->path().string() + "/children"))) children.push_back(child);
  }
  return children;
}

ChildHandle::~ChildHandle() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

namespace {

std::expected<void, std::string> kill_group_and_descendants(pid_t pid) {
  // What left the group (a detached helper, say) is found by descent while the child still lives.
  const std::vector<pid_t> descendants = descendants_of(pid);
  // Killed, and listed to be reaped, before the child is: the child's end starts the reaping of what
  // it leaves, which stops at once when nothing is listed yet, and a descendant listed only after
  // that would stay a zombie until the program's exit.
  kill_all(descendants);
  if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(system_text(errno));
  return {};
}

}  // namespace

std::size_t OutputBudget::cost(const ChildEvent& event) {
  if (event.kind == ChildEvent::Kind::Terminated) return 0;
  return event.line.size() + sizeof(ChildEvent);
}

void OutputBudget::release(const ChildEvent& event) {
  const std::size_t bytes = cost(event);
  if (bytes == 0) return;
  const std::size_t before = outstanding_.fetch_sub(bytes);
  // Only the release that makes room wakes the readers.
  if (before >= bound_ && before - bytes < bound_) room_.notify_waiters();
}

void OutputBudget::close() {
  closed_.store(true);
  room_.notify_waiters();
}

std::expected<void, std::string> ChildHandle::kill_blocking() const { return kill_group_and_descendants(pid_); }

asio::awaitable<std::expected<void, std::string>> ChildHandle::kill() const {
  std::function<std::expected<void, std::string>()> work = [pid = pid_] { return kill_group_and_descendants(pid); };
  support::async::Blocking<std::expected<void, std::string>> killed =
      co_await support::async::run_blocking(blocking_, std::move(work));
  if (!killed) co_return std::unexpected(std::move(killed.error()));
  co_return std::move(*killed);
}

void plain_signal_attributes(posix_spawnattr_t& attributes) {
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
}

void own_group_attributes(posix_spawnattr_t& attributes) {
  plain_signal_attributes(attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
}

int keep_only_standard_streams(posix_spawn_file_actions_t& actions) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

bool become_child_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

void end_all_children(std::chrono::milliseconds limit) {
  std::set<std::string> marks;
  std::vector<pid_t> started;
  {
    std::lock_guard lock(lineages().mutex);
    marks = lineages().marks;
    for (const auto& [pid, mark] : lineages().live) started.push_back(pid);
    // Their own reaps ran on the runtime, which has stopped: they are reaped below, with the rest.
    lineages().live.clear();
  }
  for (pid_t pid : started) (void)kill_group_and_descendants(pid);
  {
    std::lock_guard lock(lineages().mutex);
    lineages().to_reap.insert(started.begin(), started.end());
  }
  end_adopted_carrying(marks);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!reap_killed() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void reap_group_blocking(pid_t leader, const std::function<void(int status)>& leader_ended) {
  constexpr std::chrono::milliseconds first_pause{50};
  constexpr std::chrono::milliseconds longest_pause{2000};
  std::chrono::milliseconds pause = first_pause;
  bool leader_reaped = false;
  for (;;) {
    // A group's number is not given to another group while it has a member, zombies included;
    // the leader's own wait holds it until the leader has been reaped.
    if (leader_reaped && ::kill(-leader, 0) != 0 && errno == ESRCH) return;
    int status = 0;
    // Any child of ours in the group: the leader, or one of its descendants that came to us.
    const pid_t done = ::waitpid(-leader, &status, 0);
    if (done > 0) {
      if (done == leader) {
        leader_reaped = true;
        leader_ended(status);
      }
      pause = first_pause;
      continue;
    }
    if (errno == EINTR) continue;
    if (!leader_reaped) {
      // The leader moved to another group: it is still ours to wait for.
      status = 0;
      while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
      }
      leader_reaped = true;
      leader_ended(status);
      continue;
    }
    // No child of ours in the group now; members whose parents still live may come to us later.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, longest_pause);
  }
}

std::expected<std::shared_ptr<ChildHandle>, std::string> spawn_child(const asio::any_io_executor& executor,
                                                                     const ChildCommand& command, ChildEventSink sink,
                                                                     ChildOptions options) {
  std::array<Pipe, 3> pipes{};
  for (Pipe& p : pipes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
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
  if (const int failed = keep_only_standard_streams(actions); failed != 0) {
    posix_spawn_file_actions_destroy(&actions);
    for (Pipe& p : pipes) p.close();
    return std::unexpected(system_text(failed));
  }
  posix_spawnattr_t attributes;
  own_group_attributes(attributes);

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program.string());
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_text;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = name == lineage_variable;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    if (!replaced) env_text.emplace_back(text);
  }
  for (const auto& [key, value] : command.env) {
    if (key != lineage_variable) env_text.push_back(key + "=" + value);
  }
  const std::string mark = new_mark();
  env_text.push_back(std::string(lineage_variable) + "=" + mark);
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // Registered under the lock, so that no sweep of adopted processes takes the new child for one.
  std::unique_lock registry(lineages().mutex);
  const int spawned = ::posix_spawn(&pid, argv_text.front().c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipes[0].read);
  ::close(pipes[1].write);
  ::close(pipes[2].write);
  if (spawned == 0) {
    lineages().live.emplace(pid, mark);
    lineages().marks.insert(mark);
  }
  registry.unlock();
  if (spawned != 0) {
    ::close(pipes[0].write);
    ::close(pipes[1].read);
    ::close(pipes[2].read);
    return std::unexpected(system_text(spawned));
  }

  if (!options.blocking) options.blocking = executor;
  asio::any_io_executor blocking = options.blocking;
  auto pump = std::make_shared<Pump>(asio::make_strand(executor), std::move(sink), pid, mark, std::move(options));
  asio::co_spawn(pump->strand, read_stream(pump, pipes[1].read, ChildEvent::Kind::Stdout), asio::detached);
  asio::co_spawn(pump->strand, read_stream(pump, pipes[2].read, ChildEvent::Kind::Stderr), asio::detached);
  asio::co_spawn(pump->strand, reap(pump), asio::detached);
  return std::make_shared<ChildHandle>(pid, pipes[0].write, std::move(blocking));
}

std::expected<std::filesystem::path, std::string> node_beside_executable() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the running executable cannot be found: " + error.message());
  return self.parent_path() / "node";
}

}  // namespace korvel::platform::process
