#include "desktop/signal_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/process/child_signals.hpp"

namespace korvel::desktop {

SignalWatch::SignalWatch() {
  platform::process::open_signals_in_forked_children();
  // A start whose parent ignored them would never see them pending: they end the program as the
  // user expects, through the watch.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  const sigset_t both = platform::process::termination_signals();
  ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
  signals_ = ::signalfd(-1, &both, SFD_CLOEXEC | SFD_NONBLOCK);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signals_ < 0 || wake_ < 0) {
    // Without a reader they would wait for ever: they end the program at once instead.
    std::fprintf(stderr, "the signals cannot be watched: %s\n", std::strerror(errno));
    ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
  }
}

SignalWatch::~SignalWatch() {
  stop();
  if (signals_ >= 0) ::close(signals_);
  if (wake_ >= 0) ::close(wake_);
}

void SignalWatch::start(std::function<void(int)> on_first) {
  if (signals_ < 0 || wake_ < 0 || thread_.joinable()) return;
  thread_ = std::thread([this, on_first = std::move(on_first)] {
    pollfd both[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(both, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((both[1].revents & POLLIN) != 0) return;
      signalfd_siginfo info{};
      const ssize_t got = ::read(signals_, &info, sizeof info);
      if (got != static_cast<ssize_t>(sizeof info)) continue;
      const int signal = static_cast<int>(info.ssi_signo);
      if (heard_.exchange(true)) ::_exit(128 + signal);
      on_first(signal);
    }
  });
}

void SignalWatch::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

}  // namespace korvel::desktop
