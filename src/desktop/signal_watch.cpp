#include "desktop/signal_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace korvel::desktop {

namespace {

// What the handler does with a signal: write it for the watch (open), or end the process with 128 +
// its number (heard: it is the second; stopped: nothing would answer it). In the final state the
// signals have their default action again, and a handler still under way passes its signal on.
enum State : int { open_state, heard_state, stopped_state, final_state };

std::atomic<int> state{open_state};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<pid_t> owner{0};
// The pipe the handler writes to, for the life of the process: a handler may be writing on any
// thread at any moment, so its descriptor is never closed (nor its number given to another file).
int pipe_ends[2] = {-1, -1};

sigset_t both_signals() {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  return both;
}

extern "C" void on_signal(int signal) {
  const int saved = errno;
  if (state.load() == final_state) {
    // Taken before the final state put the default action back: sent again, it now ends the
    // process at once or, where the exec has begun already, waits for the image started again.
    ::kill(::getpid(), signal);
    errno = saved;
    return;
  }
  if (::getpid() != owner.load(std::memory_order_relaxed)) {
    // A child between its fork and its exec (which would reset the handler): the signal does what
    // it would by default, and nothing of the program hears it.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
    errno = saved;
    return;
  }
  int before = open_state;
  if (state.compare_exchange_strong(before, heard_state)) {
    const auto number = static_cast<unsigned char>(signal);
    (void)!::write(pipe_ends[1], &number, 1);
    errno = saved;
    return;
  }
  if (before == final_state) {
    ::kill(::getpid(), signal);
    errno = saved;
    return;
  }
  ::_exit(128 + signal);
}

bool make_pipe() {
  if (pipe_ends[0] < 0 && ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_ends[0] = pipe_ends[1] = -1;
    return false;
  }
  // What an earlier watch of this process left unread.
  unsigned char left[64];
  while (::read(pipe_ends[0], left, sizeof left) > 0) {
  }
  return true;
}

void set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = both_signals();
  // A library's system call that the signal meets goes on.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

SignalWatch::SignalWatch() {
  state.store(open_state);
  owner.store(::getpid());
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (make_pipe() && wake_ >= 0) {
    set_action(on_signal);
  } else {
    // Without a reader they end the program at once, also where its parent ignored them.
    std::fprintf(stderr, "the signals cannot be watched: %s\n", std::strerror(errno));
    set_action(SIG_DFL);
  }
  const sigset_t both = both_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

SignalWatch::~SignalWatch() {
  stop();
  set_action(SIG_DFL);
  if (wake_ >= 0) ::close(wake_);
}

void SignalWatch::start(std::function<void(int)> on_first) {
  if (pipe_ends[0] < 0 || wake_ < 0 || thread_.joinable()) return;
  thread_ = std::thread([signals = pipe_ends[0], wake = wake_, on_first = std::move(on_first)] {
    pollfd both[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
    bool told = false;
    for (;;) {
      if (::poll(both, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A signal written before the stop is answered before the stop returns.
      if ((both[0].revents & POLLIN) != 0) {
        unsigned char number = 0;
        if (::read(signals, &number, 1) == 1 && !told) {
          told = true;
          on_first(number);
        }
        continue;
      }
      if ((both[1].revents & POLLIN) != 0) return;
    }
  });
}

bool SignalWatch::enter_final_state() {
  const sigset_t both = both_signals();
  ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
  // The default action, before the state says so: the system itself then ends the whole process as
  // the signal is sent, while no thread has begun the exec, or keeps the signal pending for the
  // image started again, with nothing of this program in between. A handler on another thread that
  // ended the process itself could be ended first by the exec, and its signal lost with it.
  set_action(SIG_DFL);
  int before = open_state;
  if (state.compare_exchange_strong(before, final_state)) return true;
  if (before == stopped_state && state.compare_exchange_strong(before, final_state)) return true;
  // A signal came first: the exit it asked for goes on, and a second one ends it at once.
  ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
  return false;
}

void SignalWatch::leave_final_state() {
  const sigset_t both = both_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

void SignalWatch::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  int before = open_state;
  state.compare_exchange_strong(before, stopped_state);
}

}  // namespace korvel::desktop
