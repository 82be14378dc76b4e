#include "desktop/signal_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop {

namespace {

constexpr std::string_view app_target = "desktop_lib::app";
constexpr unsigned char stop_byte = 0;

std::atomic<int> signal_pipe{-1};
std::atomic<bool> received{false};
std::atomic<bool> handing_over{false};
std::atomic<int> handlers_running{0};
std::atomic<pid_t> ending_thread{0};

// The threads that have answered quiesce(): each writes its id into the next slot.
constexpr std::size_t most_threads = 4096;
std::array<std::atomic<pid_t>, most_threads> quiet_threads{};
std::atomic<std::size_t> quiet_count{0};

// The signal that asks a thread to go quiet; no part of this program or its libraries uses it.
int quiet_signal() { return SIGRTMAX - 2; }

sigset_t watched() {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  return both;
}

void unblock() {
  sigset_t both = watched();
  ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

// Async-signal-safe only.
void on_signal(int signal) {
  handlers_running.fetch_add(1);
  if (received.exchange(true)) ::_exit(128 + signal);
  const int saved = errno;
  if (handing_over.load()) {
    (void)::tgkill(::getpid(), ending_thread.load(), signal);
  } else {
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(signal_pipe.load(), &byte, 1);
  }
  errno = saved;
  handlers_running.fetch_sub(1);
}

// Async-signal-safe only. The mask the thread returns to is the one in its context: SIGINT and
// SIGTERM stay blocked in it from then on. The handlers of those block this signal while they run,
// so a thread that answers has no such handler under way, nor one about to begin.
void on_quiet(int, siginfo_t*, void* context) {
  auto* interrupted = static_cast<ucontext_t*>(context);
  sigaddset(&interrupted->uc_sigmask, SIGINT);
  sigaddset(&interrupted->uc_sigmask, SIGTERM);
  const std::size_t slot = quiet_count.fetch_add(1);
  if (slot < most_threads) quiet_threads[slot].store(::gettid());
}

std::vector<pid_t> threads_of_process() {
  std::vector<pid_t> threads;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    pid_t tid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), tid).ec == std::errc()) threads.push_back(tid);
  }
  return threads;
}

// Whether the thread blocks every signal that can be blocked (GLib's worker thread does): it
// takes no SIGINT or SIGTERM and answers no request to go quiet. A thread inside the handler of
// one of them blocks only what it blocked before, those two and the quiet signal.
bool blocks_everything(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigBlk:")) continue;
    const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
    const auto bit = [](int signal) { return 1ull << (signal - 1); };
    // SIGKILL and SIGSTOP cannot be blocked, and the C library keeps its own two open.
    const unsigned long long blockable = ~(bit(SIGKILL) | bit(SIGSTOP) | bit(32) | bit(33));
    return (blocked & blockable) == blockable;
  }
  return false;
}

}  // namespace

SignalWatch::SignalWatch() {
  ending_thread.store(::gettid());
  if (::pipe2(ends_, O_CLOEXEC) != 0 || ::fcntl(ends_[1], F_SETFL, O_NONBLOCK) != 0) {
    std::fprintf(stderr, "the signals cannot be watched: %s\n", std::strerror(errno));
    unblock();
    return;
  }
  signal_pipe.store(ends_[1]);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, quiet_signal());
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  unblock();
}

SignalWatch::~SignalWatch() { stop(); }

void SignalWatch::start(shell::Shell& shell, ShutdownWatch& watch) {
  if (ends_[0] < 0) return;
  thread_ = std::thread([read_end = ends_[0], &shell, &watch] {
    for (;;) {
      unsigned char signal = 0;
      const ssize_t got = ::read(read_end, &signal, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || signal == stop_byte) return;
      KLOG(info, app_target, "Exit requested by a signal", {{"signal", static_cast<int>(signal)}});
      watch.arm(true);
      shell.request_exit();
    }
  });
}

void SignalWatch::stop() {
  sigset_t both = watched();
  ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
  handing_over.store(true);
  // A handler that began before the switch writes its byte into the pipe: before the stop byte.
  while (handlers_running.load() != 0) std::this_thread::yield();
  if (!thread_.joinable()) return;
  const unsigned char byte = stop_byte;
  while (::write(ends_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

bool SignalWatch::quiesce(std::chrono::milliseconds bound) {
  struct sigaction action {};
  action.sa_sigaction = on_quiet;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  if (::sigaction(quiet_signal(), &action, nullptr) != 0) return false;

  const pid_t self = ::gettid();
  const auto until = std::chrono::steady_clock::now() + bound;
  std::set<pid_t> asked;
  std::set<pid_t> quiet;
  for (;;) {
    for (std::size_t slot = 0, count = std::min(quiet_count.load(), most_threads); slot < count; ++slot) {
      if (const pid_t tid = quiet_threads[slot].load(); tid != 0) quiet.insert(tid);
    }
    // Listed again each round: a thread that had not answered yet may have started another, which
    // began with its mask as it was then.
    bool waiting = false;
    for (const pid_t tid : threads_of_process()) {
      if (tid == self || quiet.contains(tid)) continue;
      if (!asked.contains(tid)) {
        if (::tgkill(::getpid(), tid, quiet_signal()) != 0) continue;  // ended meanwhile
        asked.insert(tid);
        waiting = true;
      } else if (!blocks_everything(tid)) {
        waiting = true;
      }
    }
    if (!waiting) break;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Every thread answered after any handler of SIGINT or SIGTERM it ran, so none runs now.
  while (handlers_running.load() != 0) std::this_thread::yield();
  return true;
}

}  // namespace korvel::desktop
