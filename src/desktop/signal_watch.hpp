#pragma once
// SIGINT and SIGTERM come through a pipe: their handler writes the signal's number, and the watch's
// thread reads it. No thread blocks them while the program runs: a child starts with the signal
// mask of the thread that starts it, also where a library (WebKit, GLib) does the starting, and a
// helper that starts with SIGTERM blocked cannot be ended by it. A second signal ends the process
// at once.
//
// Once the loop has ended, nothing reads the pipe any more, and a restart's exec would close it
// with the signal in it. So the thread that ends the program (and execs the restart) blocks them
// from then on, and a handler on any other thread passes its signal on to that thread, where it
// stays pending, through the exec too; the program started again unblocks them once its handler
// is there, and ends by the signal as it would have. Nothing starts a child in that window: the
// exit has begun, and every spawn of ours sets an empty mask anyway.
//
// The exec ends every other thread wherever it is, also one that has taken a signal and not yet
// passed it on. So right before it, quiesce() has every other thread block them too: a signal from
// then on stays pending for the process, and the exec carries it over.

#include <chrono>
#include <thread>

#include "desktop/shutdown_watch.hpp"
namespace korvel::shell {
class Shell;
}

namespace korvel::desktop {

class SignalWatch {
 public:
  // Installs the handlers; a signal from now on waits in the pipe until the watch starts. One
  // that came while the program before a restart was handing over comes now.
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // The handlers and the pipe stay for the rest of the process (an exec closes the pipe and
  // resets the handlers): a signal's handler may be writing to it on any thread right now.
  ~SignalWatch();

  // Each signal asks the shell to exit and arms the watch.
  void start(shell::Shell& shell, ShutdownWatch& watch);

  // On the thread that ends the program, once its loop has ended: a signal that came before is
  // heard (the shell has its exit request when this returns); one from now on stays pending on
  // this thread, blocked. A second one still ends the process.
  void stop();

  // Right before the exec, on the thread that called stop(): every other thread blocks SIGINT and
  // SIGTERM from now on, and none is inside a handler of theirs, so what comes stays pending for
  // the exec. Each thread is told by a signal of its own and answers from its handler, which
  // blocks them as it returns; a thread that blocks every signal already is not waited for. True
  // when every thread answered within `bound` (one stuck in the kernel may not).
  static bool quiesce(std::chrono::milliseconds bound);

 private:
  int ends_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace korvel::desktop
