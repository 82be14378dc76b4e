#pragma once
// SIGINT and SIGTERM are taken the way event loops take them: a handler (sigaction) that does
// nothing but write the signal's number to a pipe, and one thread of the watch that reads it and
// asks the program for its exit. No thread keeps them blocked, so every child, however it is
// started (by this program, by a library through posix_spawn, fork, vfork, system or popen),
// starts with them open and at their default action, as the C library leaves it: an exec resets a
// handled signal to its default.
//
// A restart ends in an exec, which must lose no signal: the watch reads until the exec, and right
// before it the program enters the watch's final state, in which both signals have their default
// action again (everything has stopped and the log is written by then), and the exec'ing thread
// blocks both in its own mask only. A signal then ends the process as it is sent, or, once the exec
// has begun (no other thread takes one any more), stays pending and crosses the exec. The image
// started again installs its handler before it opens its mask: the signal that crossed becomes its
// exit request. A handler that ended the process itself, with _exit, would not do: run on another
// thread as the exec begins, it is ended by the exec first, and its signal is lost.

#include <atomic>
#include <functional>
#include <thread>

namespace korvel::desktop {

class SignalWatch {
 public:
  // Takes SIGINT and SIGTERM with the watch's handler, also where the program's parent ignored
  // them, and then opens them on the calling thread (after a restart the exec kept them blocked
  // there). One process-wide watch, made at start; a signal from now on waits for the watch's
  // start, and one that crossed a restart's exec comes now.
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Stops the watch and gives both signals back their default action.
  ~SignalWatch();

  // From now on the first signal calls `on_first` on the watch's thread with its number (the
  // program asks for its exit there); a second one ends the process at once, with 128 + its number.
  void start(std::function<void(int)> on_first);

  // The last step before a restart's exec, on the thread that execs: false when a signal has come
  // already (it asked for the exit, which outweighs the restart: the caller ends instead, and a
  // second signal ends it at once). Else, from now on, a signal ends the process by its default
  // action, and the calling thread keeps both blocked: one that comes to it stays pending through
  // the exec. Where the exec fails, leave_final_state().
  bool enter_final_state();
  // The exec failed: the calling thread opens both again (a signal that waited ends the process).
  void leave_final_state();

  // The watch reads no more, and from now on a signal ends the process at once, with 128 + its
  // number: nothing would answer an exit request. When this returns, `on_first` has returned.
  // Idempotent. For the program's end, once what `on_first` refers to is about to go.
  void stop();

 private:
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace korvel::desktop
