#pragma once
// The program keeps SIGINT and SIGTERM blocked on every thread, and one thread reads them (the
// desktop's signal watch). A child starts with the signal mask of the thread that starts it, and a
// helper started with SIGTERM blocked cannot be ended by it. The program's own spawns set an empty
// mask; what the libraries start (the web view's helpers through GLib, a launcher, a bus) goes
// through one of two ways, each of which opens those two signals in the child and leaves the rest
// of its mask as the library chose:
//
// - posix_spawn and posix_spawnp: the executable defines both (spawn_signals.cpp), and the dynamic
//   linker finds them before the C library's; each passes the mask it would have given the child,
//   without SIGINT and SIGTERM.
// - fork: the child opens them before it goes on, once open_signals_in_forked_children() has been
//   called.

#include <signal.h>
#include <spawn.h>

namespace korvel::platform::process {

// SIGINT and SIGTERM: the signals the program blocks on every thread and every child starts with open.
sigset_t termination_signals();

// Registers the fork handler; idempotent. Before the first thread that may fork.
void open_signals_in_forked_children();

using SpawnFunction = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                              char* const[], char* const[]);

// The C library's function of that name, the next one after the executable's.
SpawnFunction next_spawn_function(const char* name);

// Calls `real` with the caller's attributes, all of them, and a mask that leaves SIGINT and
// SIGTERM open: the one the attributes set, else the calling thread's, which the child would have
// inherited. The calling thread's own mask is never touched: it could take a signal meanwhile.
int spawn_with_signals_open(SpawnFunction real, pid_t* pid, const char* path,
                            const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* given,
                            char* const argv[], char* const envp[]);

}  // namespace korvel::platform::process
