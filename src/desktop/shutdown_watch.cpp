/*
 * Ends the process from a thread of its own once a deadline passes: arm sets the deadline and
 * starts the thread, disarm clears it, stop ends the thread, and run waits on wake_ for these
 * changes, with mutex_ guarding what they share.
 */
#include "desktop/shutdown_watch.hpp"

#include <unistd.h>

#include <utility>

namespace korvel::desktop {

ShutdownWatch::ShutdownWatch(std::chrono::milliseconds bound, std::function<void()> on_expiry,
                             std::function<void(int)> end)
    : bound_(bound), on_expiry_(std::move(on_expiry)), end_(end ? std::move(end) : [](int code) { ::_exit(code); }) {}

ShutdownWatch::~ShutdownWatch() { stop(); }

void ShutdownWatch::arm(bool by_signal) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  by_signal_ = by_signal_ || by_signal;
  if (!deadline_) deadline_ = std::chrono::steady_clock::now() + bound_;
  // The thread comes with the first exit: a program that never ends has none.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_all();
}

void ShutdownWatch::disarm() {
  std::lock_guard lock(mutex_);
  if (by_signal_) return;
  deadline_.reset();
  wake_.notify_all();
}

void ShutdownWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }
  // Joined after the lock is released, because run has to take mutex_ again to leave its wait.
  if (thread_.joinable()) thread_.join();
}

void ShutdownWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    if (!deadline_) {
      wake_.wait(lock);
      continue;
    }
    const auto deadline = *deadline_;
    if (wake_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    // The wait can time out just as disarm or stop takes the mutex first, so the state is compared
    // again before the process is ended.
    if (stopped_ || deadline_ != deadline) continue;
    lock.unlock();
    if (on_expiry_) on_expiry_();
    end_(1);
    return;
  }
}

}  // namespace korvel::desktop
