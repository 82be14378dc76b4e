/*
 * Makes children start with SIGINT and SIGTERM unblocked, along two separate paths. For a spawn,
 * the settings of the caller's attributes are copied into a fresh object, the mask is changed
 * there, and the next function in the lookup order gets that object. For a fork, a handler
 * registered once runs in the child and unblocks the two signals there.
 */
#include "platform/process/child_signals.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <mutex>

namespace korvel::platform::process {

namespace {

void open_watched(sigset_t& mask) {
  sigdelset(&mask, SIGINT);
  sigdelset(&mask, SIGTERM);
}

void open_in_child() {
  const sigset_t watched = termination_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

}  // namespace

sigset_t termination_signals() {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  return both;
}

int spawn_with_signals_open(SpawnFunction real, pid_t* pid, const char* path,
                            const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* given,
                            char* const argv[], char* const envp[]) {
  // A null `real` means the lookup found no further definition; the error number is returned, as
  // posix_spawn does, not put in errno.
  if (real == nullptr) return ENOSYS;
  posix_spawnattr_t attributes;
  if (const int failed = ::posix_spawnattr_init(&attributes); failed != 0) return failed;
  short flags = 0;
  sigset_t mask;
  if (given != nullptr) {
    ::posix_spawnattr_getflags(given, &flags);
    sigset_t defaults;
    ::posix_spawnattr_getsigdefault(given, &defaults);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t group = 0;
    ::posix_spawnattr_getpgroup(given, &group);
    ::posix_spawnattr_setpgroup(&attributes, group);
    int policy = 0;
    ::posix_spawnattr_getschedpolicy(given, &policy);
    ::posix_spawnattr_setschedpolicy(&attributes, policy);
    sched_param parameters{};
    ::posix_spawnattr_getschedparam(given, &parameters);
    ::posix_spawnattr_setschedparam(&attributes, &parameters);
  }
  if ((flags & POSIX_SPAWN_SETSIGMASK) != 0) {
    ::posix_spawnattr_getsigmask(given, &mask);
  } else {
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  }
  // A mask of SIGTERM and SIGUSR1 becomes SIGUSR1 alone. The flag added below is needed too:
  // without it the child would inherit the thread's mask and this one would go unused.
  open_watched(mask);
  ::posix_spawnattr_setsigmask(&attributes, &mask);
  ::posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
  const int result = real(pid, path, actions, &attributes, argv, envp);
  ::posix_spawnattr_destroy(&attributes);
  return result;
}

SpawnFunction next_spawn_function(const char* name) {
  return reinterpret_cast<SpawnFunction>(::dlsym(RTLD_NEXT, name));
}

void open_signals_in_forked_children() {
  static std::once_flag once;
  // pthread_atfork adds a handler at every call, so the once flag keeps repeats from piling up.
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, open_in_child); });
}

}  // namespace korvel::platform::process
