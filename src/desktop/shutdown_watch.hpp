#pragma once
// The watchdog of the program's exit: once an exit has been asked for, by whatever path (a signal,
// the tray's Quit, the window's close, restart_app), the process ends with code 1 when it has not
// got to its end within the bound. The count starts at the first request and goes on across later
// ones; an exit that was cancelled (the plugin processes did not stop) stops the count, unless a
// signal asked for it: a signal's exit is not taken back.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace korvel::desktop {

class ShutdownWatch {
 public:
  // `on_expiry` runs on the watch's thread when the bound has passed (it logs); the process then
  // ends with 1. Tests pass an `end` of their own instead of _exit.
  ShutdownWatch(std::chrono::milliseconds bound, std::function<void()> on_expiry,
                std::function<void(int)> end = nullptr);
  ~ShutdownWatch();
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

  // An exit was asked for; `by_signal` when a signal asked. Any thread.
  void arm(bool by_signal);
  // The exit was cancelled: the count stops unless a signal asked for the exit. Any thread.
  void disarm();
  // The program has got to its end: the count stops for good. Idempotent.
  void stop();

 private:
  void run();

  const std::chrono::milliseconds bound_;
  const std::function<void()> on_expiry_;
  const std::function<void(int)> end_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool by_signal_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace korvel::desktop
