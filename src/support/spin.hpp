#pragma once
// Taking a lock whose every hold is a few table updates. A thread that finds such a lock held and
// goes to sleep on it is woken only after the holder's unlock has made a system call to wake it,
// and the scheduler has brought it back: many times the hold itself. Under a burst of connections
// every runtime thread then stalls in turn behind the others' holds. Trying again for about as
// long as a hold lasts lets the lock pass between running threads without either sleeping; a lock
// still held after that is waited for as usual.

#include <mutex>
#include <shared_mutex>
#include <thread>

namespace korvel::support {

// Far shorter than a sleep and a wake-up, about as long as a few map updates.
inline constexpr int lock_spins = 100;

inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Takes `lockable` (anything with try_lock and lock): tries it `lock_spins` times, then waits.
template <class Lockable>
void lock_spinning(Lockable& lockable) {
  for (int i = 0; i < lock_spins; ++i) {
    if (lockable.try_lock()) return;
    spin_pause();
  }
  lockable.lock();
}

// `Lock` is std::unique_lock or std::shared_lock; the lock is returned held.
template <class Lock, class Mutex>
Lock take_spinning(Mutex& mutex) {
  Lock lock(mutex, std::defer_lock);
  lock_spinning(lock);
  return lock;
}

// A mutex for such holds, taken the same way; a drop-in for std::mutex under lock_guard and
// unique_lock (not under std::condition_variable, which needs std::mutex itself).
class ShortMutex {
 public:
  void lock() { lock_spinning(mutex_); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace korvel::support
