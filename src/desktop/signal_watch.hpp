#pragma once
// SIGINT and SIGTERM are blocked on the main thread before any other thread exists, so every
// thread, the libraries' included, starts with them blocked and none is ever ended or interrupted
// by them; one thread of the watch reads them from a signalfd. A signal that nobody reads stays
// pending for the process, also through a restart's exec, which keeps the mask: the program
// started again reads it as soon as its watch starts. So a restart waits for no thread at its exec.
//
// A child would start with them blocked too: platform/process/child_signals.hpp says how every
// child, also one a library starts, gets them open.

#include <atomic>
#include <functional>
#include <thread>

namespace korvel::desktop {

class SignalWatch {
 public:
  // Blocks SIGINT and SIGTERM on the calling thread, with their default action, before any other
  // thread exists; a signal from now on waits for the watch's start. One that came while the
  // program before a restart was handing over comes then.
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

  // From now on the first signal calls `on_first` on the watch's thread with its number (the
  // program asks for its exit there); a second one ends the process at once, with 128 + its number.
  void start(std::function<void(int)> on_first);

  // The watch reads no more: a signal it has not read stays pending for the process. When this
  // returns, `on_first` has returned for every signal the watch read. Idempotent.
  void stop();

 private:
  int signals_ = -1;
  int wake_ = -1;
  std::atomic<bool> heard_{false};
  std::thread thread_;
};

}  // namespace korvel::desktop
