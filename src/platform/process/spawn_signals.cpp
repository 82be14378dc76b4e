// The program's own posix_spawn and posix_spawnp, which the dynamic linker finds before the C
// library's for every library of the process: an object of the executable, never of a library
// archive, where a linker would take it only when something of ours happened to need it.
#include <spawn.h>

#include "platform/process/child_signals.hpp"

extern "C" {

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  static const auto real = korvel::platform::process::next_spawn_function("posix_spawn");
  return korvel::platform::process::spawn_with_signals_open(real, pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  static const auto real = korvel::platform::process::next_spawn_function("posix_spawnp");
  return korvel::platform::process::spawn_with_signals_open(real, pid, file, actions, attributes, argv, envp);
}

}  // extern "C"
