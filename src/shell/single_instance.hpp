#pragma once
// One running program per data folder. The first launch takes an exclusive lock on
// "<folder>/korvel.lock" and listens on the local socket "<folder>/korvel.sock"; a later launch
// finds the lock taken, sends "reveal" through the socket and is told to end. The lock goes with
// the process, so a crashed program never blocks the next start; its stale socket is replaced. A
// restart keeps the lock across its exec.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

namespace korvel::shell {

class SingleInstance {
 public:
  using OnReveal = std::function<void()>;

  // This process is the one: it keeps the lock and calls `on_reveal` (on its listening thread)
  // for every later launch.
  struct First {
    std::unique_ptr<SingleInstance> guard;
  };
  // Another process holds the folder; it was asked to reveal itself (`told` false when it could
  // not be reached).
  struct Second {
    bool told = false;
  };

  // `kept_lock`: the descriptor holding the lock that the program this one replaced handed over
  // (or -1); it is taken when it is the folder's lock file, else closed.
  static std::expected<std::variant<First, Second>, std::error_code> acquire(const std::filesystem::path& folder,
                                                                              OnReveal on_reveal, int kept_lock = -1);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Stops listening, removes the socket and lets the lock go.
  void release();
  // Stops listening and removes the socket, but keeps the lock: the descriptor that holds it (still
  // close-on-exec) is given for the program a restart starts, so that no launch in between takes
  // the folder. -1 once released.
  int hand_over();

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::shell
